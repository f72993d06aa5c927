// The two-way interaction fast paths, one per instruction set
// (interaction_body.h). Each returns false, having written nothing, when it
// cannot give the literal bits for the call; the caller then runs the
// literal steps.
#pragma once
#include "../common/kernel_call.h"

namespace talvo {
namespace portable {
bool interaction_fast(const KernelCall& call);
}
#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
bool interaction_fast(const KernelCall& call);  // only on a CPU with AVX2
}
#endif
}  // namespace talvo
