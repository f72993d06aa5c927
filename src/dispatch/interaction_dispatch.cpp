// Path choice for the two-way interaction kernel.
#include "dispatch.h"

#include "../literal/literal.h"

namespace talvo {

// No fast path yet: every path runs the literal steps.
Path run_interaction_on(Path, const KernelCall& call) {
    interaction_literal(call);
    return Path::literal;
}

Path run_interaction(const KernelCall& call) { return run_interaction_on(Path::literal, call); }

}  // namespace talvo
