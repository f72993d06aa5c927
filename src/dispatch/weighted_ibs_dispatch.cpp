// Path choice for the weighted IBS kernel (pairs only; the weights are
// settled before).
#include "../fast/weighted_ibs.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

constexpr KernelPaths<WeightedCall> kWeightedPaths{
    weighted_portable::run_pairs, TALVO_AVX2_COPY(weighted_avx2::run_pairs), weighted_ibs_literal};

}  // namespace

Path run_weighted_ibs_on(Path p, const WeightedCall& call) {
    return run_path_if_available(kWeightedPaths, p, call);
}

Path run_weighted_ibs(const WeightedCall& call) {
    return run_path(kWeightedPaths, choose_path(pair_work(call.base.n, call.base.m, false)), call);
}

}  // namespace talvo
