// What the running CPU (and the operating system, for the wide registers)
// supports, one member per copy of fast/isa_list.h. Read afresh by every
// call that wants it: nothing is cached, so the library keeps no global
// state and needs no constructor.
#pragma once
#include <cstdint>

namespace talvo {

struct CpuFeatures {
    bool any = true;      // the portable copy: every CPU
    bool avx2 = false;    // AVX2 and popcnt, the OS saving the YMM state
    bool avx512 = false;  // that, AVX-512 F, DQ, BW, VL and VPOPCNTDQ, and the OS saving the opmask and ZMM state
};

// The cpuid and xgetbv words the features are read from.
struct CpuidWords {
    uint32_t max_leaf = 0;   // cpuid(0).eax
    uint32_t leaf1_ecx = 0;  // cpuid(1).ecx: popcnt (23), osxsave (27), avx (28)
    uint32_t leaf7_ebx = 0;  // cpuid(7, 0).ebx: avx2 (5), avx512f (16), avx512dq (17), avx512bw (30),
                             // avx512vl (31); 0 when max_leaf < 7
    uint32_t leaf7_ecx = 0;  // cpuid(7, 0).ecx: avx512_vpopcntdq (14); 0 when max_leaf < 7
    uint64_t xcr0 = 0;       // xgetbv(0), read only with osxsave; else 0: SSE (1), AVX (2),
                             // opmask (5), ZMM_Hi256 (6), Hi16_ZMM (7) state
};

// The features those words describe: a pure function, so that any CPU can be
// described to it.
CpuFeatures features_from(const CpuidWords& words);

// The running CPU's features (cpuid and xgetbv; none off x86).
CpuFeatures detect_cpu_features();

}  // namespace talvo
