// The symmetric fill in its literal order.
//
// Pairs are visited i ascending, then j ascending; each pair value is computed
// once and stored first at (j, i), then at (i, j). The unit-diagonal form sets
// the diagonal to 1.0 afterwards; the computed-diagonal form includes j == i.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel_call.h"

namespace talvo {

template <class PairValue>
void fill_unit_diagonal(const KernelCall& call, PairValue pair_value) {
    const int32_t n = call.n;
    for (int32_t i = 0; i + 1 < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            const double v = pair_value(i, j);
            call.kernel[call.index(j, i)] = v;
            call.kernel[call.index(i, j)] = v;
        }
    }
    for (int32_t t = 0; t < n; ++t) call.kernel[call.index(t, t)] = 1.0;
}

template <class PairValue>
void fill_computed_diagonal(const KernelCall& call, PairValue pair_value) {
    const int32_t n = call.n;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i; j < n; ++j) {
            const double v = pair_value(i, j);
            call.kernel[call.index(j, i)] = v;
            call.kernel[call.index(i, j)] = v;
        }
    }
}

}  // namespace talvo
