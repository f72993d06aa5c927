// The weighted IBS fast paths: one per instruction set, built from one body
// (weighted_ibs_body.h), and the weight settlement with blocked column sums.
#pragma once
#include <cstdint>

#include "../common/kernel_call.h"

namespace talvo {

// Pair values of a settled call, tile by tile. They decline (false, nothing
// written) a call without a pair or a marker, with a NaN weight (whose
// payload the literal steps pass on as their compiler ordered the additions)
// or with a kernel matrix not aligned to a double; the literal steps serve
// those.
namespace weighted_portable {
bool run_pairs(const WeightedCall& call);
}
#if defined(__x86_64__) || defined(__i386__)
namespace weighted_avx2 {
bool run_pairs(const WeightedCall& call);  // only on a CPU with AVX2
}
#endif

// The same weights and total as settle_weights, with the column sums formed
// over blocks of markers, rows in order (wrapping sums, so the grouping does
// not matter), instead of walking down each column.
double settle_weights_blocked(const int32_t* codes, int32_t n, int32_t m, int32_t flag,
                              double* weights);

}  // namespace talvo
