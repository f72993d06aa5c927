// Path choice for the weighted IBS kernel (pairs only; the weights are settled before).
#include "dispatch.h"

#include "../literal/literal.h"

namespace talvo {

// No fast path yet: every path runs the literal steps.
Path run_weighted_ibs_on(Path, const WeightedCall& call) {
    weighted_ibs_literal(call);
    return Path::literal;
}

Path run_weighted_ibs(const WeightedCall& call) { return run_weighted_ibs_on(Path::literal, call); }

}  // namespace talvo
