// Path choice for the two-way interaction kernel.
#include "../fast/interaction_fast.h"
#include "../literal/literal.h"
#include "choose_path.h"
#include "dispatch.h"

namespace talvo {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr KernelPaths<KernelCall> kInteractionPaths{portable::interaction_fast, avx2::interaction_fast, interaction_literal};
#else
constexpr KernelPaths<KernelCall> kInteractionPaths{portable::interaction_fast, nullptr, interaction_literal};
#endif

}  // namespace

Path run_interaction_on(Path p, const KernelCall& call) { return run_path_if_available(kInteractionPaths, p, call); }

Path run_interaction(const KernelCall& call) {
    if (call.n < 1 || call.m <= 0) return run_path(kInteractionPaths, Path::literal, call);
    return run_path(kInteractionPaths, choose_path(pair_work(call.n, call.m, true)), call);
}

}  // namespace talvo
