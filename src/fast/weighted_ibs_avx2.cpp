// The weighted IBS fast path for CPUs with AVX2: the shared body over AVX2
// lanes. Only the functions of this file are compiled for AVX2 (never FMA);
// all of them live in talvo::weighted_avx2 and only run_pairs is not static,
// so nothing built here can replace code that runs on other CPUs.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "weighted_ibs.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace talvo {
namespace weighted_avx2 {

#include "weighted_ibs_lanes_avx2.h"
#include "weighted_ibs_body.h"

bool run_pairs(const WeightedCall& call) {
    if (!fast_path_serves(call)) return false;
    run(call);
    return true;
}

}  // namespace weighted_avx2
}  // namespace talvo

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
