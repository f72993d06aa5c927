/*
 * Turns a kernel's id into the calls that compute it: the exported functions, the internal
 * dispatch, one chosen copy or the plain reference loops, each writing into a matrix the caller
 * provides. For the weighted kernel the calls share p.weights. library_call and literal_weights
 * fill it, while dispatched_path, run_copy and literal_pairs take it as it stands, so a filling
 * call must come first.
 */
#include "kernels.h"

#include <cstring>

#include "literal_reference.h"
#include "talvo.h"

namespace bench {

const std::vector<KernelInfo>& all_kernels() {
    static const std::vector<KernelInfo> kernels = {
        {KernelId::ibs, "ibs", false},
        {KernelId::weighted, "weighted-ibs", false},
        {KernelId::interaction, "interaction", true},
    };
    return kernels;
}

const KernelInfo* find_kernel(const char* name) {
    // The pointer leads into the static table, so it stays valid for the whole run and can be
    // compared or stored.
    for (const KernelInfo& k : all_kernels())
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

double pair_count(const KernelInfo& k, int32_t n) {
    const double nn = static_cast<double>(n);
    // For n = 4 this is 4 * 5 / 2 = 10 with the diagonal and 4 * 3 / 2 = 6 without; n = 1 without
    // it gives 0, which a caller must not divide by.
    return k.computed_diagonal ? nn * (nn + 1) / 2 : nn * (nn - 1) / 2;
}

void library_call(const KernelInfo& k, const Problem& p, double* kernel) {
    static const int32_t derive = 0;
    switch (k.id) {
        case KernelId::ibs: Kernel_IBS(p.codes, &p.n, &p.m, kernel); return;
        case KernelId::interaction: Kernel_2wayIX(p.codes, &p.n, &p.m, kernel); return;
        case KernelId::weighted: Kernel_IBS_Weight(p.codes, &p.n, &p.m, &derive, p.weights, kernel); return;
    }
}

namespace {

// The weight total a call uses: the weights summed in marker order.
double weight_total(const Problem& p) {
    double total = 0.0;
    // Floating-point sums depend on their order: this one matches reference_weights, so equal
    // weights give an equal total.
    for (int32_t w = 0; w < p.m; ++w) total = total + p.weights[w];
    return total;
}

}  // namespace

talvo::Path dispatched_path(const KernelInfo& k, const Problem& p, double* kernel) {
    const talvo::KernelCall call{p.codes, p.n, p.m, kernel};
    switch (k.id) {
        case KernelId::ibs: return talvo::run_ibs(call).path;
        case KernelId::interaction: return talvo::run_interaction(call).path;
        case KernelId::weighted: return talvo::run_weighted_ibs({call, p.weights, weight_total(p)}).path;
    }
    return talvo::Path::literal;
}

talvo::Ran run_copy(const KernelInfo& k, const Problem& p, talvo::Path path, double* kernel) {
    const talvo::KernelCall call{p.codes, p.n, p.m, kernel};
    switch (k.id) {
        case KernelId::ibs: return talvo::run_ibs_on(path, call);
        case KernelId::interaction: return talvo::run_interaction_on(path, call);
        case KernelId::weighted: return talvo::run_weighted_ibs_on(path, {call, p.weights, weight_total(p)});
    }
    return {};
}

std::vector<talvo::Path> copies_this_cpu_runs() {
    const talvo::CpuFeatures cpu = talvo::detect_cpu_features();
    std::vector<talvo::Path> copies;
    // Starts at 1, leaving out path 0; the order of the result is the Path numbering itself, as
    // nothing sorts it.
    for (int p = 1; p < talvo::kPathCount; ++p)
        if (talvo::path_available(static_cast<talvo::Path>(p), cpu)) copies.push_back(static_cast<talvo::Path>(p));
    return copies;
}

void literal_weights(const KernelInfo& k, const Problem& p, double* total) {
    *total = k.id == KernelId::weighted ? reference_weights(p.codes, p.n, p.m, p.weights) : 0.0;
}

void literal_pairs(const KernelInfo& k, const Problem& p, int32_t rows, double total,
                   double* kernel) {
    // With rows in place of n the output is packed: for rows = 500, pair (1, 0) lands at index
    // 500, whatever p.n is.
    switch (k.id) {
        case KernelId::ibs: reference_ibs(p.codes, rows, p.m, kernel); return;
        case KernelId::interaction: reference_interaction(p.codes, rows, p.m, kernel); return;
        case KernelId::weighted:
            reference_weighted_ibs(p.codes, rows, p.m, p.weights, total, kernel);
            return;
    }
}

}  // namespace bench
