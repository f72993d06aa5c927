// The paths' names, and which of them a CPU runs.
#include "path.h"

namespace talvo {

const char* path_name(Path p) {
#define TALVO_PATH_NAME(name, runs) \
    case Path::name: return #name;
    switch (p) {
        case Path::literal: return "literal";
        TALVO_FOR_EACH_ISA(TALVO_PATH_NAME)
    }
#undef TALVO_PATH_NAME
    return "?";
}

bool path_available(Path p, const CpuFeatures& cpu) {
#define TALVO_PATH_RUNS(name, runs) \
    case Path::name: return TALVO_BUILT_##name && cpu.runs;
    switch (p) {
        case Path::literal: return true;
        TALVO_FOR_EACH_ISA(TALVO_PATH_RUNS)
    }
#undef TALVO_PATH_RUNS
    return false;
}

}  // namespace talvo
