// Comparing doubles bit for bit: NaN equals NaN only with the same payload and
// sign, and +0.0 differs from -0.0.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <cstdio>

namespace talvo_test {

inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// A signalling NaN no kernel produces: a cell still holding it was not
// written. The one fill of every suite's outputs.
constexpr uint64_t kPoisonBits = 0x7ff4dead0000beefULL;

inline std::string describe(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(bits_of(x)));
    return buf;
}

// Index of the first element whose bits differ, or -1.
inline long first_difference(const double* a, const double* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!same_bits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

// The same for two arrays, which differ at 0 when their sizes do.
template <class Doubles>
long first_difference(const Doubles& a, const Doubles& b) {
    if (a.size() != b.size()) return 0;
    return first_difference(a.data(), b.data(), a.size());
}

}  // namespace talvo_test
