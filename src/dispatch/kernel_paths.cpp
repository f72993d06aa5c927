// One table of paths per kernel, and the runs through them.
#include "kernel_paths.h"

#include "../fast/fast_paths.h"
#include "../literal/literal.h"
#include "dispatch.h"

namespace talvo {

namespace {

#if TALVO_HAVE_AVX2_COPY
#define TALVO_AVX2_COPY(fn) (&avx2::fn)
#else
#define TALVO_AVX2_COPY(fn) nullptr
#endif

//                                        literal  portable              avx2
constexpr KernelPaths<KernelCall> kIbsPaths{
    ibs_literal, {nullptr, &portable::ibs_fast, TALVO_AVX2_COPY(ibs_fast)}};
constexpr KernelPaths<WeightedCall> kWeightedIbsPaths{
    weighted_ibs_literal, {nullptr, &portable::weighted_ibs_fast, TALVO_AVX2_COPY(weighted_ibs_fast)}};
constexpr KernelPaths<KernelCall> kInteractionPaths{
    interaction_literal, {nullptr, &portable::interaction_fast, TALVO_AVX2_COPY(interaction_fast)}};

}  // namespace

Ran run_ibs(const KernelCall& call) { return run_path(kIbsPaths, choose_path(pair_work(call.n, call.m, false)), call); }
Ran run_ibs_on(Path p, const KernelCall& call) { return run_path_if_available(kIbsPaths, p, call); }

Ran run_weighted_ibs(const WeightedCall& call) {
    return run_path(kWeightedIbsPaths, choose_path(pair_work(call.base.n, call.base.m, false)), call);
}
Ran run_weighted_ibs_on(Path p, const WeightedCall& call) { return run_path_if_available(kWeightedIbsPaths, p, call); }

Ran run_interaction(const KernelCall& call) {
    return run_path(kInteractionPaths, choose_path(pair_work(call.n, call.m, true)), call);
}
Ran run_interaction_on(Path p, const KernelCall& call) { return run_path_if_available(kInteractionPaths, p, call); }

}  // namespace talvo
