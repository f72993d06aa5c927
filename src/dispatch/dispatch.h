// Choosing a path for each call.
//
// The entry points call run_*(), which picks a path from the call's work and
// the CPU it runs on (choose_path.h); run_*_on() runs a named path, so that
// tests can reach every copy. Both return the path that actually ran: a fast
// path that cannot give the literal bits for this input declines, and the
// literal path runs instead.
#pragma once
#include "../core/kernel_call.h"
#include "path.h"

namespace talvo {

Path run_ibs(const KernelCall& call);
Path run_ibs_on(Path p, const KernelCall& call);

// The pairs of a call whose weights are settled.
Path run_weighted_ibs(const WeightedCall& call);
Path run_weighted_ibs_on(Path p, const WeightedCall& call);

Path run_interaction(const KernelCall& call);
Path run_interaction_on(Path p, const KernelCall& call);

}  // namespace talvo
