// The smallest and largest code of a genotype matrix: what a fast path needs
// to know before it decides whether it can give the literal bits. One pass
// over the N*M codes, cheap against the N^2*M of a kernel. Body header (isa.h),
// after the copy's lanes header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

struct CodeRange {
    int32_t lo, hi;
};

TALVO_TARGET CodeRange scan_codes(const int32_t* codes, size_t count) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    size_t e = 0;
    VC8 vlo = vc8_set1(INT32_MAX), vhi = vc8_set1(INT32_MIN);
    for (; e + 8 <= count; e += 8) {
        const VC8 v = vc8_load(codes + e);
        vlo = vc8_min(vlo, v);
        vhi = vc8_max(vhi, v);
    }
    int32_t l[8], h[8];
    vc8_store(l, vlo);
    vc8_store(h, vhi);
    for (int q = 0; q < 8; ++q) {
        lo = l[q] < lo ? l[q] : lo;
        hi = h[q] > hi ? h[q] : hi;
    }
    for (; e < count; ++e) {
        lo = codes[e] < lo ? codes[e] : lo;
        hi = codes[e] > hi ? codes[e] : hi;
    }
    return {lo, hi};
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
