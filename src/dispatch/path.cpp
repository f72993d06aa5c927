// The paths' names, and which of them a CPU runs.
#include "path.h"

#include "../fast/fast_paths.h"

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
        case Path::avx2: return TALVO_HAVE_AVX2_COPY && cpu.avx2 && cpu.popcnt;  // the copy counts with popcnt
    }
    return false;
}

}  // namespace talvo
