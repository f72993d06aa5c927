// The fast paths with AVX2 and popcnt, for x86 CPUs that have both (never
// FMA). Only the functions of this copy carry the target; the caller checks
// the CPU. Off x86 the copy declines every call.
#include "fast_paths.h"

#if TALVO_BUILT_avx2
#define TALVO_ISA avx2
#define TALVO_TARGET __attribute__((target("avx2,popcnt")))
#include "simd/lanes_avx2.h"
#include "ibs/body.h"
#include "interaction/body.h"
#include "weighted_ibs/body.h"
#else
TALVO_DECLINING_COPY(avx2)
#endif
