// Lane primitives of the fast paths, AVX2 form (with popcnt).
//
// Included by isa_avx2.cpp only (isa.h): every function carries the copy's
// target and lives in its unnamed namespace. The lane types and most
// primitives are those of lanes_x86_256.h; here are the ones AVX2 makes
// its own way: bit counts by nibble table lookups in byte counters, masks
// by movemask, exact conversions by adding the bits of 2^52, the lines of
// the kernel matrix in two 256-bit halves.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "../isa.h"
#include "lanes_x86_256.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// Vector registers a body may plan its register blocks for.
constexpr int kVectorRegisters = 16;

// ---- bit counts ----

// Bit count of every byte of v (0..8 each), by nibble table lookups.
TALVO_INLINE __m256i popcount_bytes(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    return _mm256_add_epi8(lo, hi);
}

// Bit counts of each of four 64-bit lanes, gathered over many words. Here
// they are byte counters, which gain at most 8 a step: at most
// kBitCountSteps additions between two vw_bit_counts, before one can pass
// 255.
struct VBits {
    __m256i v;
};
constexpr int kBitCountSteps = 31;
TALVO_INLINE VBits vbits_zero() { return {_mm256_setzero_si256()}; }
TALVO_INLINE VBits vbits_add(VBits counts, VW w) { return {_mm256_add_epi8(counts.v, popcount_bytes(w.v))}; }
// Sums of the eight byte counters of each 64-bit lane.
TALVO_INLINE VW vw_bit_counts(VBits counts) { return {_mm256_sad_epu8(counts.v, _mm256_setzero_si256())}; }


// ---- masks ----

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
TALVO_INLINE uint32_t scan8(const int32_t* p, uint32_t* outside) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(c, _mm256_set1_epi32(2)), c);
    const __m256i zero = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
    *outside |= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & 0xffu;
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xffu;
}

// Bit t set where a[t] != 0; where a[t], read as unsigned, exceeds `bound`.
TALVO_INLINE uint32_t vc8_mask_nonzero(VC8 a) {
    const __m256i zero = _mm256_cmpeq_epi32(a.v, _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xffu;
}
TALVO_INLINE uint32_t vc8_mask_above_u32(VC8 a, uint32_t bound) {
    const __m256i b = _mm256_set1_epi32(static_cast<int32_t>(bound));
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(a.v, b), a.v);
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & 0xffu;
}

// Bit q set where byte q is greater than k, equals k, has |byte| = k, is
// negative.
TALVO_INLINE uint32_t vb_mask_gt(VB c, int8_t k) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(c.v, _mm256_set1_epi8(k))));
}
TALVO_INLINE uint32_t vb_mask_eq(VB c, int8_t k) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c.v, _mm256_set1_epi8(k))));
}
TALVO_INLINE uint32_t vb_mask_abs_eq(VB c, int8_t k) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_abs_epi8(c.v), _mm256_set1_epi8(k))));
}
TALVO_INLINE uint32_t vb_mask_neg(VB c) { return static_cast<uint32_t>(_mm256_movemask_epi8(c.v)); }

// ---- exact conversions ----

// Each lane read as unsigned, converted exactly: (2^52 + u) - 2^52, one
// exact subtraction that raises nothing.
TALVO_INLINE VD vd_from_u32(VC a) {
    const __m256i magic_bits = _mm256_set1_epi64x(0x4330000000000000LL);
    const __m256i wide = _mm256_or_si256(_mm256_cvtepu32_epi64(a.v), magic_bits);
    return {_mm256_sub_pd(_mm256_castsi256_pd(wide), _mm256_castsi256_pd(magic_bits))};
}
// Each lane, below 2^52, converted exactly the same way.
TALVO_INLINE VD vd_from_small_u64(VW a) {
    const __m256i magic_bits = _mm256_set1_epi64x(0x4330000000000000LL);
    return {_mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(a.v, magic_bits)), _mm256_castsi256_pd(magic_bits))};
}
// Each lane read as signed, of magnitude below 2^51, converted exactly:
// (2^52 + 2^51 + x) - (2^52 + 2^51).
TALVO_INLINE VD vd_from_small_i64(VW a) {
    const __m256i magic_bits = _mm256_set1_epi64x(0x4338000000000000LL);
    return {_mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(a.v, magic_bits)), _mm256_castsi256_pd(magic_bits))};
}

// ---- lines of the kernel matrix ----

// A whole 64-byte line (64-byte aligned), non-temporal.
TALVO_INLINE void vd_stream_line(double* line, const double* src) {
    _mm256_stream_pd(line, _mm256_loadu_pd(src));
    _mm256_stream_pd(line + 4, _mm256_loadu_pd(src + 4));
}
// line[lo, hi) = src[lo, hi), 0 <= lo < hi <= 8, by (overlapping) ordinary
// stores that touch nothing outside the range.
TALVO_INLINE void vd_store_line_part(double* line, const double* src, int lo, int hi) {
    const int count = hi - lo;
    if (count >= 4) {
        _mm256_storeu_pd(line + lo, _mm256_loadu_pd(src + lo));
        _mm256_storeu_pd(line + hi - 4, _mm256_loadu_pd(src + hi - 4));
    } else if (count >= 2) {
        _mm_storeu_pd(line + lo, _mm_loadu_pd(src + lo));
        _mm_storeu_pd(line + hi - 2, _mm_loadu_pd(src + hi - 2));
    } else {
        _mm_store_sd(line + lo, _mm_load_sd(src + lo));
    }
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo

// Strings of words: four at a time, a VW.
#include "four_word_strings.h"
// Rows of doubles (VR): VD itself.
#include "row_lanes_of_vd.h"
// Lines of eight lanes: two four-lane vectors each.
#include "two_vector_lines.h"
