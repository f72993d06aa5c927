// A double's representation as 64 bits and back: sign and exponent tests and
// sign flips as bit operations, never a floating-point operation. Included
// inside a fast path's per-ISA namespace (after <cstring> and <cstdint>).
#pragma once

static inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

static inline double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
