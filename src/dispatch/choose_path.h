// Which path a call of a given size takes.
//
// The literal steps serve calls too small for packing and tiling to pay. The
// CPU probe (cpuid, which traps to the hypervisor in a virtual machine and
// then costs microseconds) is made only when the call is large enough for it
// not to matter; smaller calls take the portable fast path, which any CPU
// runs. Nothing is cached: every large call probes afresh.
#pragma once
#include <cstdint>

#include "../cpu/cpu_features.h"
#include "dispatch.h"

namespace talvo {

// work: pair values times markers.
inline Path choose_path(uint64_t work) {
    constexpr uint64_t kLiteralBelow = uint64_t{1} << 12;
    constexpr uint64_t kProbeFrom = uint64_t{1} << 20;
    if (work < kLiteralBelow) return Path::literal;
    if (work < kProbeFrom) return Path::portable;
    return path_available(Path::avx2, detect_cpu_features()) ? Path::avx2 : Path::portable;
}

// Pair values of a fill with n individuals (i < j, plus i == j when the
// diagonal is computed) times m markers, for n >= 1 and m >= 1.
inline uint64_t pair_work(int32_t n, int32_t m, bool computed_diagonal) {
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t pairs = computed_diagonal ? un * (un + 1) / 2 : un * (un - 1) / 2;
    return pairs * static_cast<uint64_t>(m);
}

}  // namespace talvo
