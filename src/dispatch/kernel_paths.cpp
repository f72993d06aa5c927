// One table of paths per kernel, and the runs through them.
#include "kernel_paths.h"

#include "../fast/fast_paths.h"
#include "../literal/literal.h"
#include "dispatch.h"

namespace talvo {

namespace {

// Each kernel's literal steps, then its entry in every copy, in the order of
// fast/isa_list.h (the literal slot has none).
#define TALVO_IBS_ENTRY(name, runs) &name::ibs_fast,
#define TALVO_WEIGHTED_IBS_ENTRY(name, runs) &name::weighted_ibs_fast,
#define TALVO_INTERACTION_ENTRY(name, runs) &name::interaction_fast,
constexpr KernelPaths<KernelCall> kIbsPaths{ibs_literal, {nullptr, TALVO_FOR_EACH_ISA(TALVO_IBS_ENTRY)}};
constexpr KernelPaths<WeightedCall> kWeightedIbsPaths{weighted_ibs_literal,
                                                      {nullptr, TALVO_FOR_EACH_ISA(TALVO_WEIGHTED_IBS_ENTRY)}};
constexpr KernelPaths<KernelCall> kInteractionPaths{interaction_literal,
                                                    {nullptr, TALVO_FOR_EACH_ISA(TALVO_INTERACTION_ENTRY)}};
#undef TALVO_IBS_ENTRY
#undef TALVO_WEIGHTED_IBS_ENTRY
#undef TALVO_INTERACTION_ENTRY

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
