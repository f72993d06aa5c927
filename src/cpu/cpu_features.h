// What the running CPU (and the operating system, for the wide registers)
// supports. Read afresh by every call that wants it: nothing is cached, so
// the library keeps no global state and needs no constructor.
#pragma once

namespace talvo {

struct CpuFeatures {
    bool popcnt = false;
    bool avx2 = false;  // AVX2 instructions, with the OS saving the YMM state
};

CpuFeatures detect_cpu_features();

}  // namespace talvo
