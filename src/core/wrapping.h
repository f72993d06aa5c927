// Wrapping 32-bit integer steps on genotype codes.
//
// Differences, absolute values, products and column sums wrap modulo 2^32.
// They are done in unsigned arithmetic, where wrapping is defined, and
// converted back to int32_t (two's complement), so no signed overflow ever
// happens and -fsanitize=undefined stays silent at the ends of the range.
#pragma once
#include <cstdint>

namespace talvo {

inline int32_t to_signed(uint32_t u) { return static_cast<int32_t>(u); }

inline int32_t wrap_sub(int32_t a, int32_t b) {
    return to_signed(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrap_add(int32_t a, int32_t b) {
    return to_signed(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrap_mul(int32_t a, int32_t b) {
    return to_signed(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// |d| in 32 bits; the most negative value stays itself (-2^31).
inline int32_t wrap_abs(int32_t d) {
    const uint32_t u = static_cast<uint32_t>(d);
    return to_signed(d < 0 ? 0u - u : u);
}

}  // namespace talvo
