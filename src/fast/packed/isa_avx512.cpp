// The packed-genotype bodies with AVX-512 (F, DQ, BW, VL and VPOPCNTDQ,
// with AVX2 and popcnt), for x86 CPUs that have them all and an OS that
// saves their registers. Only the functions of this copy carry the target;
// the caller checks the CPU. Off x86 no copy is built: bodies_for never
// names it.
#include "packed_bodies.h"

#if TALVO_BUILT_avx512
#define TALVO_ISA avx512
#define TALVO_TARGET \
    __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vpopcntdq,avx2,popcnt")))
#include "../simd/lanes_avx512.h"
#include "planes_from_rows.h"
#include "ibs_counts.h"
#include "interaction_counts.h"
#include "weighted_sums.h"
#include "finish_values.h"
#endif
