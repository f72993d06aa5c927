// The smallest and largest code of a genotype matrix: what a fast path needs
// to know before it decides whether it can give the literal bits. One pass
// over the N*M codes, cheap against the N^2*M of a kernel. Body header (isa.h).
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
#if TALVO_ISA_AVX2
    __m256i vlo = _mm256_set1_epi32(INT32_MAX), vhi = _mm256_set1_epi32(INT32_MIN);
    for (; e + 8 <= count; e += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + e));
        vlo = _mm256_min_epi32(vlo, v);
        vhi = _mm256_max_epi32(vhi, v);
    }
    alignas(32) int32_t l[8], h[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), vlo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), vhi);
    for (int q = 0; q < 8; ++q) {
        lo = l[q] < lo ? l[q] : lo;
        hi = h[q] > hi ? h[q] : hi;
    }
#endif
    for (; e < count; ++e) {
        lo = codes[e] < lo ? codes[e] : lo;
        hi = codes[e] > hi ? codes[e] : hi;
    }
    return {lo, hi};
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
