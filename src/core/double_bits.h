// A double's representation as 64 bits and back: sign and exponent tests and
// sign flips as bit operations, never a floating-point operation (so they
// raise no flag, NaN or not).
#pragma once
#include <cstdint>
#include <cstring>

namespace talvo {

inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kMagnitudeBits = ~kSignBit;

// NaN: all exponent bits set and a non-zero fraction.
inline bool is_nan_bits(uint64_t b) { return (b & kMagnitudeBits) > 0x7ff0000000000000ULL; }

}  // namespace talvo
