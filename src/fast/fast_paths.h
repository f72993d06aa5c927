// The entry points of every copy of the fast paths, one namespace per
// instruction set (isa.h). Each returns false, having written nothing, when
// it cannot give the literal bits for the call; the caller then runs the
// literal steps. Only the portable copy runs on any CPU; the caller checks
// the CPU before it runs another.
#pragma once
#include "../core/kernel_call.h"

#if defined(__x86_64__) || defined(__i386__)
#define TALVO_HAVE_AVX2_COPY 1
#else
#define TALVO_HAVE_AVX2_COPY 0
#endif

#define TALVO_DECLARE_FAST_PATHS(isa)                    \
    namespace isa {                                      \
    bool ibs_fast(const KernelCall& call);               \
    bool interaction_fast(const KernelCall& call);       \
    bool weighted_ibs_fast(const WeightedCall& call);    \
    }

namespace talvo {
TALVO_DECLARE_FAST_PATHS(portable)
#if TALVO_HAVE_AVX2_COPY
TALVO_DECLARE_FAST_PATHS(avx2)
#endif
}  // namespace talvo

#undef TALVO_DECLARE_FAST_PATHS
