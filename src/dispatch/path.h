// The paths a kernel call can take: the literal reference, or the copy of
// the fast paths built for one instruction set, one value per entry of
// fast/isa_list.h, narrowest first.
#pragma once
#include <cstdint>

#include "../fast/isa_list.h"
#include "cpu_features.h"

namespace talvo {

#define TALVO_PATH_VALUE(name, runs) name,
enum class Path : uint8_t {
    literal,  // the steps as written; the reference
    TALVO_FOR_EACH_ISA(TALVO_PATH_VALUE)
};
#undef TALVO_PATH_VALUE

#define TALVO_COUNT_ONE(name, runs) +1
constexpr int kPathCount = 1 TALVO_FOR_EACH_ISA(TALVO_COUNT_ONE);
#undef TALVO_COUNT_ONE

const char* path_name(Path p);

// Whether this build contains path p and a CPU with these features runs it.
bool path_available(Path p, const CpuFeatures& cpu);

}  // namespace talvo
