// CPU feature detection by cpuid and xgetbv. On other architectures every
// feature reads as absent, leaving the portable paths.
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <cstdint>
#endif

namespace talvo {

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
    CpuFeatures f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return f;
    const unsigned max_leaf = eax;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.popcnt = (ecx & (1u << 23)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    // XMM (bit 1) and YMM (bit 2) state enabled by the OS.
    const bool ymm_saved = osxsave && (read_xcr0() & 0x6u) == 0x6u;
    if (avx && ymm_saved && max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx & (1u << 5)) != 0;
    }
    return f;
}

#else

CpuFeatures detect_cpu_features() { return CpuFeatures{}; }

#endif

}  // namespace talvo
