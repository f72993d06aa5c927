// Path choice for the two-way interaction kernel.
#include "../fast/interaction_fast.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

constexpr KernelPaths<KernelCall> kInteractionPaths{
    portable::interaction_fast, TALVO_AVX2_COPY(avx2::interaction_fast), interaction_literal};

}  // namespace

Path run_interaction_on(Path p, const KernelCall& call) { return run_path_if_available(kInteractionPaths, p, call); }

Path run_interaction(const KernelCall& call) {
    // True counts i == j as work too, so small calls leave the literal steps sooner: n = 2, m =
    // 512 gives 3 pairs, 1536 pair-markers, and the portable path is chosen.
    return run_path(kInteractionPaths, choose_path(pair_work(call.n, call.m, true)), call);
}

}  // namespace talvo
