// Which path a call of a given size takes.
//
// The literal steps serve calls too small for packing and tiling to pay
// (about a microsecond of literal work). The CPU probe (cpuid, which traps to
// the hypervisor in a virtual machine and then costs some microseconds) is
// made only when the call is large enough for a wider copy to win that back
// over the portable one, about 2^16 pair-markers; smaller calls take the
// portable fast path, which any CPU runs. Nothing is cached: the caller
// probes afresh, at most once per call, and hands the features down.
#pragma once
#include <cstdint>

#include "cpu_features.h"
#include "path.h"

namespace talvo {

constexpr uint64_t kLiteralBelow = uint64_t{1} << 10;  // pair-markers
constexpr uint64_t kProbeFrom = uint64_t{1} << 16;

// Whether a call of this much work (pair values times markers) probes the
// CPU before it chooses.
constexpr bool wants_cpu_probe(uint64_t work) { return work >= kProbeFrom; }

// The widest copy of fast/isa_list.h (the last one there) that this build
// has and a CPU with these features runs.
inline Path widest_path(const CpuFeatures& cpu) {
    Path widest = Path::portable;
#define TALVO_WIDER(name, runs) \
    if (path_available(Path::name, cpu)) widest = Path::name;
    TALVO_FOR_EACH_ISA(TALVO_WIDER)
#undef TALVO_WIDER
    return widest;
}

// The path for this much work on a CPU with these features (those of the
// probe when wants_cpu_probe(work), else none): a pure function.
inline Path choose_path(uint64_t work, const CpuFeatures& cpu) {
    if (work < kLiteralBelow) return Path::literal;
    if (!wants_cpu_probe(work)) return Path::portable;
    return widest_path(cpu);
}

// The one probe of a call: the CPU's features when the work asks for them.
inline CpuFeatures features_for(uint64_t work) {
    return wants_cpu_probe(work) ? detect_cpu_features() : CpuFeatures{};
}

// The path a call of this much work takes on the running CPU.
inline Path choose_path(uint64_t work) { return choose_path(work, features_for(work)); }

// Pair values of a fill with n individuals (i < j, plus i == j when the
// diagonal is computed) times m markers; 0 when there is nothing to count,
// so that such calls take the literal steps.
inline uint64_t pair_work(int32_t n, int32_t m, bool computed_diagonal) {
    if (n < 1 || m < 1) return 0;
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t pairs = computed_diagonal ? un * (un + 1) / 2 : un * (un - 1) / 2;
    return pairs * static_cast<uint64_t>(m);
}

}  // namespace talvo
