// Path choice for the IBS kernel.
#include "dispatch.h"

#include "../literal/literal.h"

namespace talvo {

// No fast path yet: every path runs the literal steps.
Path run_ibs_on(Path, const KernelCall& call) {
    ibs_literal(call);
    return Path::literal;
}

Path run_ibs(const KernelCall& call) { return run_ibs_on(Path::literal, call); }

}  // namespace talvo
