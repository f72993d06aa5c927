// The weighted kernel's derived weights with blocked column sums.
#pragma once
#include <cstdint>

namespace talvo {

// The weights derive_weights gives (literal/literal.h), bit for bit, errno
// included: the column sums are formed over blocks of markers, rows in order
// (wrapping sums, so the grouping does not matter), instead of walking down
// each column with a stride of a whole row. For m >= 1.
void derive_weights_blocked(const int32_t* codes, int32_t n, int32_t m, double* weights);

// The entry point's settlement: the derived weights (blocked) unless the flag
// is exactly 1, as settle_weights does, then weight_total.
double settle_weights_blocked(const int32_t* codes, int32_t n, int32_t m, int32_t flag, double* weights);

}  // namespace talvo
