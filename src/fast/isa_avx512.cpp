// The fast paths with AVX-512 (F, DQ, BW, VL and VPOPCNTDQ, with AVX2 and
// popcnt), for x86 CPUs that have all of them and an OS that saves their
// registers (never FMA). Only the functions of this copy carry the target;
// the caller checks the CPU. Off x86 the copy declines every call.
#include "fast_paths.h"

#if TALVO_BUILT_avx512
#define TALVO_ISA avx512
#define TALVO_TARGET \
    __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vpopcntdq,avx2,popcnt")))
#include "simd/lanes_avx512.h"
#include "ibs/body.h"
#include "interaction/body.h"
#include "weighted_ibs/body.h"
#else
TALVO_DECLINING_COPY(avx512)
#endif
