// The arguments of one kernel call, read once from the caller's cells.
//
// Everything below the exported entry points works on these values, never on
// the caller's count cells, so each count is read exactly once per call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talvo {

struct KernelCall {
    const int32_t* codes;  // n rows of m codes, individual-major
    int32_t n;             // individuals
    int32_t m;             // markers
    double* kernel;        // n*n doubles

    // Row i of the genotype matrix; positions in 64-bit arithmetic so that
    // matrices beyond 2^31 elements are addressed correctly. Only for m > 0.
    const int32_t* row(int32_t i) const {
        return codes + static_cast<size_t>(i) * static_cast<size_t>(m);
    }
    size_t index(int32_t i, int32_t j) const {
        return static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j);
    }
};

// The weighted kernel after its weights are settled: the weights it uses
// (the caller's, or those just derived into the caller's vector) and their
// total.
struct WeightedCall {
    KernelCall base;
    const double* weights;  // m weights (unused when m <= 0)
    double total;           // sum of the weights in marker order, +0.0 when m <= 0
};

}  // namespace talvo
