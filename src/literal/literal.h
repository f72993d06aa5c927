// The literal paths: each kernel exactly as its steps are written, one pair at
// a time, in the symmetric fill's order. They are the reference that every
// fast path is checked against, and they serve calls too small to gain from
// anything else.
#pragma once
#include <cstdint>

#include "../core/kernel_call.h"

namespace talvo {

void ibs_literal(const KernelCall& call);

void weighted_ibs_literal(const WeightedCall& call);

void interaction_literal(const KernelCall& call);

// ---- The weighted kernel's weights ----
//
// A call settles its weights before any pair: with flag exactly 1 the
// caller's are used as they stand; otherwise, when m >= 1, they are derived
// into the caller's vector. Then their total.

// The derived weights, marker by marker: alpha / sqrt(column sum), the
// column sum walked down the rows. For m >= 1.
void derive_weights(const int32_t* codes, int32_t n, int32_t m, double* weights);

// Pieces of the derivation shared with the blocked one
// (fast/weighted_ibs/derived_weights.h): the numerator alpha = sqrt(2M) of
// every derived weight, and a derived weight, alpha / sqrt(column sum): two
// separately rounded square roots from the standard library, so a negative
// sum gives NaN and sets errno to EDOM.
double weight_numerator(int32_t m);
double derived_weight(double alpha, int32_t column_sum);

// The weight total: +0.0, plus each weight in marker order (+0.0 for m <= 0).
double weight_total(const double* weights, int32_t m);

// Both steps as the literal path takes them: derives the weights unless the
// flag is exactly 1 (and m >= 1), and returns their total.
double settle_weights(const int32_t* codes, int32_t n, int32_t m, int32_t flag, double* weights);

}  // namespace talvo
