// The two-way interaction fast path with AVX2 and popcnt, for x86 CPUs that
// have them. Only the functions of this copy carry the target; the caller
// checks the CPU.
#include "interaction_fast.h"

#if defined(__x86_64__) || defined(__i386__)
#define TALVO_ISA avx2
#define TALVO_ISA_AVX2 1
#define TALVO_TARGET __attribute__((target("avx2,popcnt")))
#include "interaction_body.h"
#endif
