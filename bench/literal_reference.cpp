// Compiled at -O2 (bench/CMakeLists.txt), with the library's floating-point
// options, so that every double operation is the single rounded operation
// the steps state.
#include "literal_reference.h"

#include <cmath>
#include <cstddef>

namespace bench {
namespace {

// Wrapping 32-bit steps, in unsigned arithmetic.
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

// |d| without a branch: the sign mask m is all ones for d < 0, and
// (d ^ m) - m is then -d; -2^31 stays -2^31.
inline int32_t abs32(uint32_t d) {
    const uint32_t mask = 0u - (d >> 31);
    return s((d ^ mask) - mask);
}

inline size_t at(int32_t row, int32_t col, int32_t width) {
    return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col);
}

}  // namespace

namespace {

// The symmetric fill: pairs i < j (i <= j when the diagonal is computed), i
// ascending then j ascending, each value stored at (j, i) and then (i, j);
// otherwise 1.0 on the diagonal afterwards.
template <class PairValue>
void fill(const int32_t* codes, int32_t n, int32_t m, bool computed_diagonal, double* kernel,
          PairValue pair_value) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* zi = codes + at(i, 0, m);
        for (int32_t j = computed_diagonal ? i : i + 1; j < n; ++j) {
            const double v = pair_value(zi, codes + at(j, 0, m));
            kernel[at(j, i, n)] = v;
            kernel[at(i, j, n)] = v;
        }
    }
    if (!computed_diagonal)
        for (int32_t t = 0; t < n; ++t) kernel[at(t, t, n)] = 1.0;
}

}  // namespace

// One pair at a time, in a loop nest of its own (the shared fill above, with a
// lambda, costs the IBS kernels a register spill in the marker loop).
void reference_ibs(const int32_t* codes, int32_t n, int32_t m, double* kernel) {
    const double markers = static_cast<double>(m);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t* zi = codes + at(i, 0, m);
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t* zj = codes + at(j, 0, m);
            double sum = 0.0;
            for (int32_t k = 0; k < m; ++k) {
                const int32_t t = s(2u - u(abs32(u(zi[k]) - u(zj[k]))));
                sum = sum + static_cast<double>(t);
            }
            sum = sum * 0.5;
            const double v = sum / markers;
            kernel[at(j, i, n)] = v;
            kernel[at(i, j, n)] = v;
        }
    }
    for (int32_t t = 0; t < n; ++t) kernel[at(t, t, n)] = 1.0;
}

void reference_interaction(const int32_t* codes, int32_t n, int32_t m, double* kernel) {
    fill(codes, n, m, true, kernel, [=](const int32_t* zi, const int32_t* zj) {
        double sum = 1.0;
        if (m <= 0) return sum;
        double d = static_cast<double>(s(u(zi[0]) * u(zj[0])));
        sum = sum + d;
        double a = d;
        for (int32_t k = 1; k < m; ++k) {
            d = static_cast<double>(s(u(zi[k]) * u(zj[k])));
            sum = sum + d;
            double t = static_cast<double>(zi[k]) * a;
            a = a + d;
            t = t * static_cast<double>(zj[k]);
            sum = sum + t;
        }
        return sum;
    });
}

double reference_weights(const int32_t* codes, int32_t n, int32_t m, double* weights) {
    if (m <= 0) return 0.0;
    const double alpha = std::sqrt(static_cast<double>(s(2u * u(m))));
    for (int32_t k = 0; k < m; ++k) {
        uint32_t column = 0;
        for (int32_t i = 0; i < n; ++i) column += u(codes[at(i, k, m)]);
        weights[k] = alpha / std::sqrt(static_cast<double>(s(column)));
    }
    double total = 0.0;
    for (int32_t k = 0; k < m; ++k) total = total + weights[k];
    return total;
}

void reference_weighted_ibs(const int32_t* codes, int32_t n, int32_t m, const double* weights,
                            double total, double* kernel) {
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t* zi = codes + at(i, 0, m);
        for (int32_t j = i + 1; j < n; ++j) {
            const int32_t* zj = codes + at(j, 0, m);
            double sum = 0.0;
            for (int32_t k = 0; k < m; ++k) {
                const int32_t a = abs32(u(zi[k]) - u(zj[k]));
                sum = sum + static_cast<double>(a) * weights[k];
            }
            sum = sum * 0.5;
            sum = sum / total;
            const double v = 1.0 - sum;
            kernel[at(j, i, n)] = v;
            kernel[at(i, j, n)] = v;
        }
    }
    for (int32_t t = 0; t < n; ++t) kernel[at(t, t, n)] = 1.0;
}

}  // namespace bench
