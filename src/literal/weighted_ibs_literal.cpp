// Weighted IBS kernel, literal steps: weights settled (taken or derived) and
// summed in marker order, then per pair s = sum of |z_i - z_j| * w_k in marker
// order, halved, divided by the weight total, subtracted from 1.
#include <cmath>

#include "literal.h"
#include "../core/symmetric_fill.h"
#include "../core/wrapping.h"

namespace talvo {

double weight_numerator(int32_t m) {
    // 2M as a 32-bit value while it fits (M < 2^30); beyond that the exact
    // product, rather than a wrapped negative one, so huge marker counts still
    // get the intended numerator.
    return std::sqrt(static_cast<double>(2 * static_cast<int64_t>(m)));
}

double derived_weight(double alpha, int32_t column_sum) {
    return alpha / std::sqrt(static_cast<double>(column_sum));
}

// Marker by marker: the column sum walked down the rows, then its weight.
void derive_weights(const int32_t* codes, int32_t n, int32_t m, double* weights) {
    const double alpha = weight_numerator(m);
    const size_t stride = static_cast<size_t>(m);
    for (int32_t k = 0; k < m; ++k) {
        int32_t column_sum = 0;
        for (int32_t i = 0; i < n; ++i)
            column_sum = wrap_add(column_sum, codes[static_cast<size_t>(i) * stride + static_cast<size_t>(k)]);
        weights[k] = derived_weight(alpha, column_sum);
    }
}

double weight_total(const double* weights, int32_t m) {
    double total = 0.0;
    for (int32_t k = 0; k < m; ++k) total = total + weights[k];
    return total;
}

double settle_weights(const int32_t* codes, int32_t n, int32_t m, int32_t flag, double* weights) {
    if (m > 0 && flag != 1) derive_weights(codes, n, m, weights);
    return weight_total(weights, m);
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
