// The paths a kernel call can take: the literal reference, or the copy of
// the fast paths built for one instruction set (fast/isa.h). This list is
// where the instruction sets are named for dispatch; fast/fast_paths.h
// declares their copies and fast/isa_<name>.cpp builds them.
#pragma once
#include <cstdint>

#include "cpu_features.h"

namespace talvo {

enum class Path : uint8_t {
    literal,   // the steps as written; the reference
    portable,  // fast paths in plain C++ (any compiler, any CPU)
    avx2,      // fast paths with AVX2 and popcnt (x86, when the CPU has both)
};

constexpr int kPathCount = 3;

const char* path_name(Path p);

// Whether this build contains path p and a CPU with these features runs it.
bool path_available(Path p, const CpuFeatures& cpu);

}  // namespace talvo
