// Path selection. The CPU is probed only for calls large enough that the
// probe (a few cpuid instructions) cannot matter.
#include "dispatch.h"

#include "../literal/literal.h"

namespace talvo {

const char* path_name(Path p) {
    switch (p) {
        case Path::literal: return "literal";
        case Path::portable: return "portable";
        case Path::avx2: return "avx2";
    }
    return "?";
}

bool path_available(Path p, const CpuFeatures& cpu) {
    switch (p) {
        case Path::literal: return true;
        case Path::portable: return true;
        case Path::avx2:
#if defined(__x86_64__) || defined(__i386__)
            return cpu.avx2 && cpu.popcnt;  // the AVX2 copies also count with popcnt
#else
            (void)cpu;
            return false;
#endif
    }
    return false;
}

}  // namespace talvo
