// CPU feature detection by cpuid and xgetbv. On other architectures every
// feature reads as absent, leaving the portable paths.
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace talvo {

CpuFeatures features_from(const CpuidWords& words) {
    CpuFeatures f;
    f.popcnt = (words.leaf1_ecx & (1u << 23)) != 0;
    const bool osxsave = (words.leaf1_ecx & (1u << 27)) != 0;
    const bool avx = (words.leaf1_ecx & (1u << 28)) != 0;
    // XMM (bit 1) and YMM (bit 2) state enabled by the OS.
    const bool ymm_saved = osxsave && (words.xcr0 & 0x6u) == 0x6u;
    f.avx2 = avx && ymm_saved && words.max_leaf >= 7 && (words.leaf7_ebx & (1u << 5)) != 0;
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
    }
    return features_from(words);
}

#else

CpuFeatures detect_cpu_features() { return CpuFeatures{}; }

#endif

}  // namespace talvo
