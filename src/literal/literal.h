// The literal paths: each kernel exactly as its steps are written, one pair at
// a time, in the symmetric fill's order. They are the reference that every
// fast path is checked against, and they serve calls too small to gain from
// anything else.
#pragma once
#include <cstdint>

#include "../common/kernel_call.h"

namespace talvo {

void ibs_literal(const KernelCall& call);

// Settles the weighted kernel's weights: with flag exactly 1 the caller's
// weights are used as they are; otherwise, when m >= 1, they are derived from
// the column sums and written into `weights`. Returns the weight total.
double settle_weights(const int32_t* codes, int32_t n, int32_t m, int32_t flag,
                      double* weights);

// Pieces of the derivation shared with the blocked settlement: the numerator
// alpha = sqrt(2M) of every derived weight, and a derived weight,
// alpha / sqrt(column sum): two separately rounded square roots from the
// standard library, so a negative sum gives NaN and sets errno to EDOM.
double weight_numerator(int32_t m);
double derived_weight(double alpha, int32_t column_sum);

void weighted_ibs_literal(const WeightedCall& call);

void interaction_literal(const KernelCall& call);

}  // namespace talvo
