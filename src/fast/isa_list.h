// The instruction sets the fast paths are built for, narrowest first: the
// one list from which every other is generated, the copies' declarations
// (fast_paths.h), the Path values and their names (dispatch/path.*), the
// columns of the path tables (dispatch/kernel_paths.cpp) and the choice of
// the widest copy a CPU runs (dispatch/choose_path.h).
//
//   X(name, runs)
//     name  the copy's namespace and its Path value; fast/isa_<name>.cpp
//           builds it over fast/simd/lanes_<name>.h
//     runs  the CpuFeatures member that says whether a CPU and its operating
//           system run the copy (dispatch/cpu_features.h)
//
// A copy whose instruction set the target architecture lacks still defines
// its entry points, which decline every call (fast_paths.h), and
// TALVO_BUILT_<name> is 0 for it, so dispatch never offers it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define TALVO_BUILT_portable 1
#define TALVO_BUILT_avx2 1
#define TALVO_BUILT_avx512 1
#else
#define TALVO_BUILT_portable 1
#define TALVO_BUILT_avx2 0
#define TALVO_BUILT_avx512 0
#endif

#define TALVO_FOR_EACH_ISA(X) \
    X(portable, any)          \
    X(avx2, avx2)             \
    X(avx512, avx512)
