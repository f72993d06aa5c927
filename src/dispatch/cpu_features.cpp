// CPU feature detection by cpuid and xgetbv. On other architectures every
// feature reads as absent, leaving the portable paths.
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace talvo {

CpuFeatures features_from(const CpuidWords& words) {
    CpuFeatures f;
    const bool popcnt = (words.leaf1_ecx & (1u << 23)) != 0;
    const bool osxsave = (words.leaf1_ecx & (1u << 27)) != 0;
    const bool avx = (words.leaf1_ecx & (1u << 28)) != 0;
    // The register state the OS saves: XMM (bit 1) and YMM (bit 2); for
    // AVX-512 also the opmask registers (5), the upper halves of ZMM0-15 (6)
    // and ZMM16-31 (7). Without it the registers would not survive a
    // context switch, whatever cpuid says.
    const bool ymm_saved = osxsave && (words.xcr0 & 0x6u) == 0x6u;
    const bool zmm_saved = ymm_saved && (words.xcr0 & 0xe0u) == 0xe0u;
    const bool leaf7 = words.max_leaf >= 7;
    // The AVX2 copy counts with popcnt as well.
    f.avx2 = popcnt && avx && ymm_saved && leaf7 && (words.leaf7_ebx & (1u << 5)) != 0;
    constexpr uint32_t kAvx512Ebx = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL
    constexpr uint32_t kAvx512Ecx = 1u << 14;                                           // VPOPCNTDQ
    f.avx512 = f.avx2 && zmm_saved && (words.leaf7_ebx & kAvx512Ebx) == kAvx512Ebx &&
               (words.leaf7_ecx & kAvx512Ecx) == kAvx512Ecx;
    return f;
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// XCR0: which register states the OS saves on a context switch. Inline asm so
// that no -mxsave is needed for the whole file.
uint64_t read_xcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

CpuFeatures detect_cpu_features() {
    CpuidWords words;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return CpuFeatures{};
    words.max_leaf = eax;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return CpuFeatures{};
    words.leaf1_ecx = ecx;
    // xgetbv faults unless the OS has enabled it (osxsave).
    if ((ecx & (1u << 27)) != 0) words.xcr0 = read_xcr0();
    if (words.max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        words.leaf7_ebx = ebx;
        words.leaf7_ecx = ecx;
    }
    return features_from(words);
}

#else

CpuFeatures detect_cpu_features() { return CpuFeatures{}; }

#endif

}  // namespace talvo
