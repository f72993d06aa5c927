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
    for (const KernelInfo& k : all_kernels())
        if (std::strcmp(k.name, name) == 0) return &k;
    return nullptr;
}

double pair_count(const KernelInfo& k, int32_t n) {
    const double nn = static_cast<double>(n);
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

talvo::Path dispatched_path(const KernelInfo& k, const Problem& p, double* kernel) {
    const talvo::KernelCall call{p.codes, p.n, p.m, kernel};
    switch (k.id) {
        case KernelId::ibs: return talvo::run_ibs(call).path;
        case KernelId::interaction: return talvo::run_interaction(call).path;
        case KernelId::weighted: {
            double total = 0.0;  // the weight total: the weights summed in marker order
            for (int32_t w = 0; w < p.m; ++w) total = total + p.weights[w];
            return talvo::run_weighted_ibs({call, p.weights, total}).path;
        }
    }
    return talvo::Path::literal;
}

void literal_weights(const KernelInfo& k, const Problem& p, double* total) {
    *total = k.id == KernelId::weighted ? reference_weights(p.codes, p.n, p.m, p.weights) : 0.0;
}

void literal_pairs(const KernelInfo& k, const Problem& p, int32_t rows, double total,
                   double* kernel) {
    switch (k.id) {
        case KernelId::ibs: reference_ibs(p.codes, rows, p.m, kernel); return;
        case KernelId::interaction: reference_interaction(p.codes, rows, p.m, kernel); return;
        case KernelId::weighted:
            reference_weighted_ibs(p.codes, rows, p.m, p.weights, total, kernel);
            return;
    }
}

}  // namespace bench
