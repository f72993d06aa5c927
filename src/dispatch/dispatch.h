// Choosing a path for each call.
//
// The entry points call run_*(), which picks a path from the call's work and
// the CPU it runs on (choose_path.h); run_*_on() runs a named path, so that
// tests can reach every copy. Both return what ran: the path (a fast path
// that cannot give the literal bits for this input declines, and the literal
// path runs instead) and what that fast path did (fast/fast_run.h).
#pragma once
#include "../core/kernel_call.h"
#include "../fast/fast_run.h"
#include "path.h"

namespace talvo {

struct Ran {
    Path path = Path::literal;
    FastRun fast;  // Body::none for the literal steps
};

Ran run_ibs(const KernelCall& call);
Ran run_ibs_on(Path p, const KernelCall& call);

// The pairs of a call whose weights are settled.
Ran run_weighted_ibs(const WeightedCall& call);
Ran run_weighted_ibs_on(Path p, const WeightedCall& call);

Ran run_interaction(const KernelCall& call);
Ran run_interaction_on(Path p, const KernelCall& call);

}  // namespace talvo
