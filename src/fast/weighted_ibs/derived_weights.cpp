// Weight derivation with blocked column sums.
//
// The column sums are wrapping 32-bit sums, so the order of their additions
// does not matter: here the rows are added, in order, into a block of column
// accumulators, a row segment at a time. The square roots and the weights
// are then exactly those of the literal derivation, marker by marker in
// ascending order.
#include "derived_weights.h"

#include <cstddef>

#include "../../core/marker_chunks.h"
#include "../../literal/literal.h"

namespace talvo {

namespace {
constexpr int32_t kColumnBlock = 256;  // column accumulators on the stack: 1 KiB
}  // namespace

void derive_weights_blocked(const int32_t* codes, int32_t n, int32_t m, double* weights) {
    const double alpha = weight_numerator(m);
    const size_t stride = static_cast<size_t>(m);
    for (int32_t k0 = 0, width = 0; k0 < m; k0 += width) {
        width = chunk_size(k0, m, kColumnBlock);
        uint32_t sums[kColumnBlock] = {};
        for (int32_t i = 0; i < n; ++i) {
            const int32_t* row = codes + static_cast<size_t>(i) * stride + static_cast<size_t>(k0);
            for (int32_t k = 0; k < width; ++k) sums[k] += static_cast<uint32_t>(row[k]);
        }
        for (int32_t k = 0; k < width; ++k)
            weights[k0 + k] = derived_weight(alpha, static_cast<int32_t>(sums[k]));
    }
}

double settle_weights_blocked(const int32_t* codes, int32_t n, int32_t m, int32_t flag, double* weights) {
    if (m > 0 && flag != 1) derive_weights_blocked(codes, n, m, weights);
    return weight_total(weights, m);
}

}  // namespace talvo
