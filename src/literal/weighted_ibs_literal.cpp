// Weighted IBS kernel, literal steps: weights settled (taken or derived) and
// summed in marker order, then per pair s = sum of |z_i - z_j| * w_k in marker
// order, halved, divided by the weight total, subtracted from 1.
#include <cmath>

#include "literal.h"
#include "../common/symmetric_fill.h"
#include "../common/wrapping.h"

namespace talvo {

namespace {

// w_k = sqrt(2M) / sqrt(c_k): two separately rounded square roots from the
// standard library, so a negative column sum yields NaN and sets errno to
// EDOM exactly as sqrt does.
void derive_weights(const int32_t* codes, int32_t n, int32_t m, double* weights) {
    // 2M as a 32-bit value while it fits (M < 2^30); beyond that the exact
    // product, rather than a wrapped negative one, so huge marker counts still
    // get the intended numerator.
    const double alpha = std::sqrt(static_cast<double>(2 * static_cast<int64_t>(m)));
    const size_t stride = static_cast<size_t>(m);
    for (int32_t k = 0; k < m; ++k) {
        int32_t column_sum = 0;
        for (int32_t i = 0; i < n; ++i)
            column_sum = wrap_add(column_sum, codes[static_cast<size_t>(i) * stride + static_cast<size_t>(k)]);
        weights[k] = alpha / std::sqrt(static_cast<double>(column_sum));
    }
}

}  // namespace

double settle_weights(const int32_t* codes, int32_t n, int32_t m, int32_t flag,
                      double* weights) {
    if (m <= 0) return 0.0;
    if (flag != 1) derive_weights(codes, n, m, weights);
    double total = 0.0;
    for (int32_t k = 0; k < m; ++k) total = total + weights[k];
    return total;
}

void weighted_ibs_literal(const WeightedCall& call) {
    const KernelCall& base = call.base;
    if (base.n <= 0) return;
    const int32_t m = base.m;
    const double half = 0.5;
    const double one = 1.0;
    const double total = call.total;
    const double* w = call.weights;
    fill_unit_diagonal(base, [&](int32_t i, int32_t j) {
        double s = 0.0;
        if (m > 0) {
            const int32_t* zi = base.row(i);
            const int32_t* zj = base.row(j);
            for (int32_t k = 0; k < m; ++k) {
                const int32_t a = wrap_abs(wrap_sub(zi[k], zj[k]));
                s = s + static_cast<double>(a) * w[k];
            }
        }
        s = s * half;
        s = s / total;
        return one - s;
    });
}

}  // namespace talvo
