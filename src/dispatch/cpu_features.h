// What the running CPU (and the operating system, for the wide registers)
// supports. Read afresh by every call that wants it: nothing is cached, so
// the library keeps no global state and needs no constructor.
#pragma once
#include <cstdint>

namespace talvo {

struct CpuFeatures {
    bool popcnt = false;
    bool avx2 = false;  // AVX2 instructions, with the OS saving the YMM state
};

// The cpuid and xgetbv words the features are read from.
struct CpuidWords {
    uint32_t max_leaf = 0;   // cpuid(0).eax
    uint32_t leaf1_ecx = 0;  // cpuid(1).ecx: popcnt (23), osxsave (27), avx (28)
    uint32_t leaf7_ebx = 0;  // cpuid(7, 0).ebx: avx2 (5); 0 when max_leaf < 7
    uint64_t xcr0 = 0;       // xgetbv(0), read only with osxsave; else 0
};

// The features those words describe: a pure function, so that any CPU can be
// described to it.
CpuFeatures features_from(const CpuidWords& words);

// The running CPU's features (cpuid and xgetbv; none off x86).
CpuFeatures detect_cpu_features();

}  // namespace talvo
