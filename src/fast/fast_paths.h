// The entry points of every copy of the fast paths, one namespace per
// instruction set of isa_list.h (isa.h says how a copy is built). Each
// returns what it did (fast_run.h), or Body::none, having written nothing,
// when it cannot give the literal bits for the call; the caller then runs
// the literal steps. Only the portable copy runs on any CPU; the caller
// checks the CPU before it runs another.
#pragma once
#include "../core/kernel_call.h"
#include "fast_run.h"
#include "isa_list.h"

#define TALVO_DECLARE_FAST_PATHS(isa, runs)              \
    namespace isa {                                      \
    FastRun ibs_fast(const KernelCall& call);            \
    FastRun interaction_fast(const KernelCall& call);    \
    FastRun weighted_ibs_fast(const WeightedCall& call); \
    }

namespace talvo {
TALVO_FOR_EACH_ISA(TALVO_DECLARE_FAST_PATHS)
}  // namespace talvo

#undef TALVO_DECLARE_FAST_PATHS

// The entry points of a copy this build's target cannot have: they decline
// every call, so the tables of paths stay whole on every architecture.
#define TALVO_DECLINING_COPY(isa)                                        \
    namespace talvo {                                                    \
    namespace isa {                                                      \
    FastRun ibs_fast(const KernelCall&) { return {}; }                   \
    FastRun interaction_fast(const KernelCall&) { return {}; }           \
    FastRun weighted_ibs_fast(const WeightedCall&) { return {}; }        \
    }                                                                    \
    }
