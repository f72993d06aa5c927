// IBS kernel, literal steps: per marker t = 2 - |z_i - z_j| in wrapping 32-bit
// arithmetic, summed as doubles in marker order, halved, divided by M.
#include "literal.h"

#include "../core/symmetric_fill.h"
#include "../core/wrapping.h"

namespace talvo {

void ibs_literal(const KernelCall& call) {
    if (call.n <= 0) return;
    const int32_t m = call.m;
    const double half = 0.5;
    const double markers = static_cast<double>(m);
    fill_unit_diagonal(call, [&](int32_t i, int32_t j) {
        double s = 0.0;
        if (m > 0) {
            const int32_t* zi = call.row(i);
            const int32_t* zj = call.row(j);
            for (int32_t k = 0; k < m; ++k) {
                const int32_t t = wrap_sub(2, wrap_abs(wrap_sub(zi[k], zj[k])));
                s = s + static_cast<double>(t);
            }
        }
        s = s * half;
        return s / markers;
    });
}

}  // namespace talvo
