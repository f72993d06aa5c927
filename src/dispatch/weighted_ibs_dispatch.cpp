// Path choice for the weighted IBS kernel (pairs only; the weights are
// settled before).
//
// The fast paths need at least one pair and one marker; everything else (and
// any call too small for the tiles to pay) takes the literal steps, without
// probing the CPU.
#include "dispatch.h"

#include "../fast/weighted_ibs.h"
#include "../literal/literal.h"

namespace talvo {

namespace {

bool has_pairs_and_markers(const WeightedCall& call) {
    return call.base.n >= 2 && call.base.m >= 1;
}

// Below this many pair-markers the literal steps take a few microseconds.
// Integer arithmetic only: the call's floating-point flags are its result.
constexpr uint64_t kSmallCall = 4096;

bool small_call(const WeightedCall& call) {
    const uint64_t n = static_cast<uint64_t>(call.base.n);
    const uint64_t pairs = n * (n - 1) / 2;
    return pairs < kSmallCall && pairs * static_cast<uint64_t>(call.base.m) < kSmallCall;
}

}  // namespace

Path run_weighted_ibs_on(Path p, const WeightedCall& call) {
    if (p == Path::literal || !has_pairs_and_markers(call)) {
        weighted_ibs_literal(call);
        return Path::literal;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (p == Path::avx2 && detect_cpu_features().avx2) {
        weighted_avx2::run_pairs(call);
        return Path::avx2;
    }
#endif
    weighted_portable::run_pairs(call);
    return Path::portable;
}

Path run_weighted_ibs(const WeightedCall& call) {
    if (!has_pairs_and_markers(call) || small_call(call)) return run_weighted_ibs_on(Path::literal, call);
    return run_weighted_ibs_on(Path::avx2, call);
}

}  // namespace talvo
