// Two-way interaction kernel, literal steps. One pass over the markers keeps a
// prefix sum a of the marker products d so far; each marker adds its product
// d and then its interaction term (z_i * a) * z_j to the running sum.
#include "literal.h"

#include "../core/symmetric_fill.h"
#include "../core/wrapping.h"

namespace talvo {

void interaction_literal(const KernelCall& call) {
    if (call.n <= 0) return;
    const int32_t m = call.m;
    fill_computed_diagonal(call, [&](int32_t i, int32_t j) {
        double s = 1.0;
        if (m <= 0) return s;
        const int32_t* zi = call.row(i);
        const int32_t* zj = call.row(j);
        double d = static_cast<double>(wrap_mul(zi[0], zj[0]));
        s = s + d;
        double a = d;
        for (int32_t k = 1; k < m; ++k) {
            d = static_cast<double>(wrap_mul(zi[k], zj[k]));
            s = s + d;
            double t = static_cast<double>(zi[k]) * a;
            a = a + d;
            t = t * static_cast<double>(zj[k]);
            s = s + t;
        }
        return s;
    });
}

}  // namespace talvo
