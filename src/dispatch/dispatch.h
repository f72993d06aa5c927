// Choosing a path for each call.
//
// A path is the literal reference or a fast path built for one instruction
// set. The entry points call run_*(), which picks a path from the call's
// shape and the CPU it runs on; run_*_on() runs a named path, so that tests
// can reach every variant. Both return the path that actually ran: a fast
// path that cannot give the literal bits for this input declines, and the
// literal path runs instead.
#pragma once
#include <cstdint>

#include "../common/kernel_call.h"
#include "../cpu/cpu_features.h"

namespace talvo {

enum class Path : uint8_t {
    literal,   // the steps as written; the reference
    portable,  // fast path in plain C++ (any compiler, any CPU)
    avx2,      // fast path with AVX2 (x86 only, when the CPU has it)
};

const char* path_name(Path p);

// Whether this build contains a path and the CPU can run it.
bool path_available(Path p, const CpuFeatures& cpu);

Path run_ibs(const KernelCall& call);
Path run_ibs_on(Path p, const KernelCall& call);

Path run_weighted_ibs(const WeightedCall& call);
Path run_weighted_ibs_on(Path p, const WeightedCall& call);

Path run_interaction(const KernelCall& call);
Path run_interaction_on(Path p, const KernelCall& call);

}  // namespace talvo
