// A deliberately naive transcription of the three kernels, written apart from
// the library: wrapping steps through 64-bit arithmetic reduced modulo 2^32,
// plain index formulas, no shared helpers. Tests compare the library with it
// bit for bit; it is slow and only meant for small shapes.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvo_test {

// Reduces an exact 64-bit result modulo 2^32 into the signed 32-bit range.
inline int32_t mod32(int64_t x) {
    // The remainder keeps the sign of x, so both corrections are needed: -1 goes to 4294967295 and
    // back to -1, while 2147483648 ends as -2147483648.
    int64_t r = x % 4294967296LL;
    if (r < 0) r += 4294967296LL;
    if (r >= 2147483648LL) r -= 4294967296LL;
    return static_cast<int32_t>(r);
}

// INT32_MIN maps to itself, since 2147483648 wraps; callers must therefore expect one negative
// result.
inline int32_t naive_abs32(int32_t d) { return mod32(d < 0 ? -static_cast<int64_t>(d) : d); }

inline double naive_ibs_pair(const int32_t* g, int32_t m, int32_t i, int32_t j) {
    double s = 0.0;
    for (int32_t k = 0; k < m; ++k) {
        int32_t d = mod32(static_cast<int64_t>(g[static_cast<int64_t>(i) * m + k]) -
                          g[static_cast<int64_t>(j) * m + k]);
        // For d = INT32_MIN this is 2 + 2147483648, which wraps to -2147483646.
        int32_t t = mod32(2 - static_cast<int64_t>(naive_abs32(d)));
        s = s + static_cast<double>(t);
    }
    // Codes 0,2 against 1,2 give terms 1 and 2, so 3 * 0.5 / 2 = 0.75. With m = 0 the division is
    // 0.0 / 0.0, a NaN.
    return (s * 0.5) / static_cast<double>(m);
}

inline void naive_ibs(const int32_t* g, int32_t n, int32_t m, double* kernel) {
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            double v = naive_ibs_pair(g, m, i, j);
            kernel[static_cast<int64_t>(j) * n + i] = v;
            kernel[static_cast<int64_t>(i) * n + j] = v;
        }
    for (int32_t t = 0; t < n; ++t) kernel[static_cast<int64_t>(t) * n + t] = 1.0;
}

// Returns the weight total; derives the weights into w unless flag == 1.
inline double naive_weights(const int32_t* g, int32_t n, int32_t m, int32_t flag, double* w) {
    // No markers: w is left alone and the total is zero.
    if (m <= 0) return 0.0;
    if (flag != 1) {
        double alpha = std::sqrt(static_cast<double>(2 * static_cast<int64_t>(m)));
        for (int32_t k = 0; k < m; ++k) {
            int64_t c = 0;
            // Reduced after each addition, so the column sum wraps as a 32-bit counter would.
            for (int32_t i = 0; i < n; ++i) c = mod32(c + g[static_cast<int64_t>(i) * m + k]);
            // A column sum of 0 yields an infinite weight and a negative sum a NaN; both are kept
            // and flow into the total.
            w[k] = alpha / std::sqrt(static_cast<double>(c));
        }
    }
    double tau = 0.0;
    // Added in marker order, because another order could round differently and break a bit-for-bit
    // comparison.
    for (int32_t k = 0; k < m; ++k) tau = tau + w[k];
    return tau;
}

inline void naive_weighted(const int32_t* g, int32_t n, int32_t m, int32_t flag, double* w,
                           double* kernel) {
    double tau = naive_weights(g, n, m, flag, w);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (int32_t k = 0; k < m; ++k) {
                int32_t d = mod32(static_cast<int64_t>(g[static_cast<int64_t>(i) * m + k]) -
                                  g[static_cast<int64_t>(j) * m + k]);
                s = s + static_cast<double>(naive_abs32(d)) * w[k];
            }
            // A zero total makes this NaN when s is zero too, as happens with no markers.
            double v = 1.0 - (s * 0.5) / tau;
            kernel[static_cast<int64_t>(j) * n + i] = v;
            kernel[static_cast<int64_t>(i) * n + j] = v;
        }
    for (int32_t t = 0; t < n; ++t) kernel[static_cast<int64_t>(t) * n + t] = 1.0;
}

inline double naive_interaction_pair(const int32_t* g, int32_t m, int32_t i, int32_t j) {
    double s = 1.0;
    double prefix = 0.0;
    for (int32_t k = 0; k < m; ++k) {
        int32_t x = g[static_cast<int64_t>(i) * m + k];
        int32_t y = g[static_cast<int64_t>(j) * m + k];
        double d = static_cast<double>(mod32(static_cast<int64_t>(x) * y));
        s = s + d;
        if (k > 0) {
            // prefix still holds the products of earlier markers only, so it must be updated after
            // this line. For x = 1,2 and y = 1,1 the sum runs 1, 2, 4, then t = 2 * 1 * 1 brings
            // it to 6.
            double t = static_cast<double>(x) * prefix;
            t = t * static_cast<double>(y);
            prefix = prefix + d;
            s = s + t;
        } else {
            prefix = d;
        }
    }
    return s;
}

inline void naive_interaction(const int32_t* g, int32_t n, int32_t m, double* kernel) {
    // j starts at i because the diagonal is computed here, not set to 1.0.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i; j < n; ++j) {
            double v = naive_interaction_pair(g, m, i, j);
            kernel[static_cast<int64_t>(j) * n + i] = v;
            kernel[static_cast<int64_t>(i) * n + j] = v;
        }
}

}  // namespace talvo_test
