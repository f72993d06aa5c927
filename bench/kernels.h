// The three kernels as the benchmark runs them: the library call (what the
// exported function does) and the literal path, on the same arrays.
#pragma once
#include <cstdint>
#include <vector>

#include "dispatch/dispatch.h"

namespace bench {

enum class KernelId { ibs, weighted, interaction };

struct KernelInfo {
    KernelId id;
    const char* name;
    bool computed_diagonal;  // pairs i <= j rather than i < j
};

const std::vector<KernelInfo>& all_kernels();
const KernelInfo* find_kernel(const char* name);

// Pair values one call computes for n individuals.
double pair_count(const KernelInfo& k, int32_t n);

// One kernel on one genotype matrix. `weights` is the weighted kernel's
// vector (m doubles); the weighted kernel derives its weights (flag 0), as a
// caller without weights of its own does.
struct Problem {
    const int32_t* codes;
    int32_t n;
    int32_t m;
    double* weights;
};

// The exported function, called through talvo.so as a host calls it.
void library_call(const KernelInfo& k, const Problem& p, double* kernel);

// The path that the library's dispatch takes for this problem, found by
// running the dispatch once (through the internal library, which reports
// it). For the weighted kernel `p.weights` must hold the weights a library
// call has settled.
talvo::Path dispatched_path(const KernelInfo& k, const Problem& p, double* kernel);

// One copy of the fast paths run directly (through the internal library),
// the weights as a library call has settled them; returns what ran.
talvo::Ran run_copy(const KernelInfo& k, const Problem& p, talvo::Path path, double* kernel);

// Every copy of the fast paths this CPU runs, narrowest first.
std::vector<talvo::Path> copies_this_cpu_runs();

// The literal steps (literal_reference.h) split into the part that grows
// with the pairs and the part that does not (the weighted kernel's weights), so that the pairs can be
// timed on the first `rows` individuals while the weights still come from all
// of them: the values of those rows are then exactly the full matrix's
// top-left block.
void literal_weights(const KernelInfo& k, const Problem& p, double* total);
void literal_pairs(const KernelInfo& k, const Problem& p, int32_t rows, double total,
                   double* kernel);

}  // namespace bench
