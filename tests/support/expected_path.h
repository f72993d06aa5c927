// Which path must run when a call asks for fast path `wanted`: the fast path
// itself for every input it can give the literal bits for, the literal steps
// for the others. Stated here from the kernels' exactness arguments, apart
// from the library's own checks, so that a fast path that declines an
// eligible input (or takes one it must not) shows.
//
//   IBS: a pair and a marker; codes within three consecutive values (bit
//     planes), or every partial sum of the terms within 2^53 for the worst
//     term the codes' range allows.
//   Interaction: an individual and a marker; codes within -2..2, and
//     1 + c^2 M + c^4 M (M - 1) / 2 <= 2^53 for the largest |code| c.
//   Weighted IBS: a pair and a marker, no NaN weight, a kernel matrix at a
//     double's alignment.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "kernel_kinds.h"

namespace talvo_test {

constexpr uint64_t kTwoTo53 = uint64_t{1} << 53;

inline bool ibs_fast_eligible(const int32_t* g, int32_t n, int32_t m) {
    if (n < 2 || m < 1) return false;
    const auto [lo, hi] = std::minmax_element(g, g + static_cast<int64_t>(n) * m);
    const int64_t spread = int64_t{*hi} - *lo;
    if (spread <= 2) return true;
    // |2 - |d|| for |d| <= spread; past 32 bits the wrapped terms reach 2^31.
    const uint64_t term = spread > INT32_MAX ? uint64_t{1} << 31 : static_cast<uint64_t>(std::max<int64_t>(2, spread - 2));
    return static_cast<unsigned __int128>(m) * term <= kTwoTo53;
}

inline bool interaction_fast_eligible(const int32_t* g, int32_t n, int32_t m) {
    if (n < 1 || m < 1) return false;
    const auto [lo, hi] = std::minmax_element(g, g + static_cast<int64_t>(n) * m);
    if (*lo < -2 || *hi > 2) return false;
    const unsigned __int128 c = static_cast<unsigned>(std::max(-*lo, *hi)), mm = static_cast<unsigned>(m);
    return 1 + c * c * mm + c * c * c * c * (mm * (mm - 1) / 2) <= kTwoTo53;
}

inline bool weighted_fast_eligible(int32_t n, int32_t m, const double* w, const double* kernel) {
    if (n < 2 || m < 1 || reinterpret_cast<uintptr_t>(kernel) % alignof(double) != 0) return false;
    return std::none_of(w, w + m, [](double x) { return std::isnan(x); });
}

// The path that must run when fast path `wanted` is asked for (the literal
// steps when `wanted` is literal). `weights` and `kernel` for the weighted
// kernel only.
inline talvo::Path expected_path(Kernel kernel, talvo::Path wanted, const int32_t* g, int32_t n, int32_t m,
                                 const double* weights = nullptr, const double* kernel_matrix = nullptr) {
    if (wanted == talvo::Path::literal) return wanted;
    bool eligible = false;
    switch (kernel) {
        case Kernel::ibs: eligible = ibs_fast_eligible(g, n, m); break;
        case Kernel::interaction: eligible = interaction_fast_eligible(g, n, m); break;
        case Kernel::weighted_derived:
        case Kernel::weighted_supplied: eligible = weighted_fast_eligible(n, m, weights, kernel_matrix); break;
    }
    return eligible ? wanted : talvo::Path::literal;
}

}  // namespace talvo_test
