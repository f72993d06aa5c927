// The entry points of every copy of the fast paths, one namespace per
// instruction set (isa.h). Each returns what it did (fast_run.h), or
// Body::none, having written nothing, when it cannot give the literal bits
// for the call; the caller then runs the literal steps. Only the portable
// copy runs on any CPU; the caller checks the CPU before it runs another.
#pragma once
#include "../core/kernel_call.h"
#include "fast_run.h"

#if defined(__x86_64__) || defined(__i386__)
#define TALVO_HAVE_AVX2_COPY 1
#else
#define TALVO_HAVE_AVX2_COPY 0
#endif

#define TALVO_DECLARE_FAST_PATHS(isa)                    \
    namespace isa {                                      \
    FastRun ibs_fast(const KernelCall& call);            \
    FastRun interaction_fast(const KernelCall& call);    \
    FastRun weighted_ibs_fast(const WeightedCall& call); \
    }

namespace talvo {
TALVO_DECLARE_FAST_PATHS(portable)
#if TALVO_HAVE_AVX2_COPY
TALVO_DECLARE_FAST_PATHS(avx2)
#endif
}  // namespace talvo

#undef TALVO_DECLARE_FAST_PATHS
