// Lane primitives of the fast paths, AVX-512 form (F, DQ, BW, VL and
// VPOPCNTDQ, with AVX2 and popcnt).
//
// Included by isa_avx512.cpp only (isa.h): every function carries the
// copy's target and lives in its unnamed namespace. The four-lane types
// stay in 256-bit registers, as the bodies' layouts ask (four individuals
// or four words side by side); they and most of their primitives are those
// of lanes_x86_256.h. What AVX-512 makes its own way: bit counts by vpopcntq
// into 64-bit counters, which never need gathering; comparisons straight
// into mask registers; exact conversions by vcvtudq2pd, vcvtuqq2pd and
// vcvtqq2pd; a line of the kernel matrix as one 512-bit register, its parts
// by one masked store; strings of eight words, rows of eight doubles (VR)
// and lines of eight lanes (VLW, VLD) in one 512-bit register each.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "../isa.h"
#include "lanes_x86_256.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// Vector registers a body may plan its register blocks for.
constexpr int kVectorRegisters = 32;

// ---- bit counts ----

// Bit counts of each of four 64-bit lanes, gathered over many words: 64-bit
// counters, which no number of steps a body takes can fill.
struct VBits {
    __m256i v;
};
constexpr int kBitCountSteps = 1 << 30;
TALVO_INLINE VBits vbits_zero() { return {_mm256_setzero_si256()}; }
TALVO_INLINE VBits vbits_add(VBits counts, VW w) { return {_mm256_add_epi64(counts.v, _mm256_popcnt_epi64(w.v))}; }
TALVO_INLINE VW vw_bit_counts(VBits counts) { return {counts.v}; }

// ---- strings of words: eight at a time, in a 512-bit register ----

constexpr int kStringWords = 8;
struct VS {
    __m512i v;
};
struct VSBits {
    __m512i v;
};
TALVO_INLINE VS vs_load(const uint64_t* p) { return {_mm512_loadu_si512(p)}; }
TALVO_INLINE VS vs_xor(VS a, VS b) { return {_mm512_xor_si512(a.v, b.v)}; }
TALVO_INLINE VSBits vsbits_zero() { return {_mm512_setzero_si512()}; }
TALVO_INLINE VSBits vsbits_add(VSBits counts, VS w) { return {_mm512_add_epi64(counts.v, _mm512_popcnt_epi64(w.v))}; }
// The counts folded into four lanes: lane t holds words t and t + 4. (The
// zero-masking extracts, with every lane kept, are the plain ones; GCC's
// unmasked forms warn of an undefined source they never read.)
TALVO_INLINE VW vw_string_counts(VSBits counts) {
    return {_mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xff, counts.v, 0),
                             _mm512_maskz_extracti64x4_epi64(0xff, counts.v, 1))};
}

// ---- masks ----

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
TALVO_INLINE uint32_t scan8(const int32_t* p, uint32_t* outside) {
    const __m256i c = load256(p);
    *outside |= _mm256_cmpgt_epu32_mask(c, _mm256_set1_epi32(2));
    return _mm256_test_epi32_mask(c, c);
}

// Bit t set where a[t] != 0; where a[t], read as unsigned, exceeds `bound`.
TALVO_INLINE uint32_t vc8_mask_nonzero(VC8 a) { return _mm256_test_epi32_mask(a.v, a.v); }
TALVO_INLINE uint32_t vc8_mask_above_u32(VC8 a, uint32_t bound) {
    return _mm256_cmpgt_epu32_mask(a.v, _mm256_set1_epi32(static_cast<int32_t>(bound)));
}

// Bit q set where byte q is greater than k, equals k, has |byte| = k, is
// negative.
TALVO_INLINE uint32_t vb_mask_gt(VB c, int8_t k) { return _mm256_cmpgt_epi8_mask(c.v, _mm256_set1_epi8(k)); }
TALVO_INLINE uint32_t vb_mask_eq(VB c, int8_t k) { return _mm256_cmpeq_epi8_mask(c.v, _mm256_set1_epi8(k)); }
TALVO_INLINE uint32_t vb_mask_abs_eq(VB c, int8_t k) {
    return _mm256_cmpeq_epi8_mask(_mm256_abs_epi8(c.v), _mm256_set1_epi8(k));
}
TALVO_INLINE uint32_t vb_mask_neg(VB c) { return _mm256_movepi8_mask(c.v); }

// ---- exact conversions ----

// Each lane read as unsigned, converted exactly.
TALVO_INLINE VD vd_from_u32(VC a) { return {_mm256_cvtepu32_pd(a.v)}; }
// Each lane, below 2^52, converted exactly (exact below 2^53).
TALVO_INLINE VD vd_from_small_u64(VW a) { return {_mm256_cvtepu64_pd(a.v)}; }
// Each lane read as signed, of magnitude below 2^51, converted exactly.
TALVO_INLINE VD vd_from_small_i64(VW a) { return {_mm256_cvtepi64_pd(a.v)}; }

// ---- lines of the kernel matrix ----

// Lanes [lo, hi) of a line, 0 <= lo < hi <= 8: a mask of the lanes.
TALVO_INLINE __mmask8 lanes_mask(int lo, int hi) {
    return static_cast<__mmask8>((0xffu >> (8 - hi)) & (0xffu << lo));
}

// A whole 64-byte line (64-byte aligned), non-temporal, in one store.
TALVO_INLINE void vd_stream_line(double* line, const double* src) { _mm512_stream_pd(line, _mm512_loadu_pd(src)); }
// line[lo, hi) = src[lo, hi), 0 <= lo < hi <= 8: one masked store, which
// touches nothing outside the range (nor does the masked load read it).
TALVO_INLINE void vd_store_line_part(double* line, const double* src, int lo, int hi) {
    const __mmask8 part = lanes_mask(lo, hi);
    _mm512_mask_storeu_pd(line, part, _mm512_maskz_loadu_pd(part, src));
}

// ---- rows of doubles: eight in a 512-bit register ----

constexpr int kRowLanes = 8;
struct VR {
    __m512d v;
};
TALVO_INLINE VR vr_load(const double* p) { return {_mm512_loadu_pd(p)}; }
TALVO_INLINE void vr_store(double* p, VR a) { _mm512_storeu_pd(p, a.v); }
TALVO_INLINE VR vr_set1(double x) { return {_mm512_set1_pd(x)}; }
TALVO_INLINE VR vr_zero() { return {_mm512_setzero_pd()}; }
TALVO_INLINE VR vr_add(VR a, VR b) { return {_mm512_add_pd(a.v, b.v)}; }
TALVO_INLINE VR vr_sub(VR a, VR b) { return {_mm512_sub_pd(a.v, b.v)}; }
TALVO_INLINE VR vr_mul(VR a, VR b) { return {_mm512_mul_pd(a.v, b.v)}; }
TALVO_INLINE VR vr_div(VR a, VR b) { return {_mm512_div_pd(a.v, b.v)}; }

// ---- lines of eight lanes: one 512-bit register each ----

struct VLW {
    __m512i v;
};
struct VLD {
    __m512d v;
};
struct VLBits {
    __m512i v;
};
constexpr int kLineBitCountSteps = 1 << 30;

// Eight words from memory that may hold anything; lanes [lo, hi) only, the
// others zero, by one masked load that reads nothing outside p[lo, hi).
TALVO_INLINE VLW vlw_load(const void* p) { return {_mm512_loadu_si512(p)}; }
TALVO_INLINE VLW vlw_load_part(const void* p, int lo, int hi) {
    return {_mm512_maskz_loadu_epi64(lanes_mask(lo, hi), p)};
}
TALVO_INLINE void vlw_store(uint64_t* p, VLW a) { _mm512_storeu_si512(p, a.v); }
TALVO_INLINE VLW vlw_set1(uint64_t x) { return {_mm512_set1_epi64(static_cast<long long>(x))}; }
TALVO_INLINE VLW vlw_and(VLW a, VLW b) { return {_mm512_and_si512(a.v, b.v)}; }
TALVO_INLINE VLW vlw_xor(VLW a, VLW b) { return {_mm512_xor_si512(a.v, b.v)}; }
// Wrapping 64-bit lane arithmetic.
TALVO_INLINE VLW vlw_add(VLW a, VLW b) { return {_mm512_add_epi64(a.v, b.v)}; }
TALVO_INLINE VLW vlw_sub(VLW a, VLW b) { return {_mm512_sub_epi64(a.v, b.v)}; }
template <int k>
TALVO_INLINE VLW vlw_shl(VLW a) {
    return {_mm512_maskz_slli_epi64(0xff, a.v, k)};
}
template <int k>
TALVO_INLINE VLW vlw_shr(VLW a) {
    return {_mm512_maskz_srli_epi64(0xff, a.v, k)};
}
// The products of each lane's low 32 bits, read as signed, in 64 bits.
TALVO_INLINE VLW vlw_mul_low32(VLW a, VLW b) { return {_mm512_maskz_mul_epi32(0xff, a.v, b.v)}; }

TALVO_INLINE VLBits vlbits_zero() { return {_mm512_setzero_si512()}; }
TALVO_INLINE VLBits vlbits_add(VLBits counts, VLW w) { return {_mm512_add_epi64(counts.v, _mm512_popcnt_epi64(w.v))}; }
TALVO_INLINE VLW vlw_bit_counts(VLBits counts) { return {counts.v}; }

// The doubles whose representations the lanes hold (no floating-point
// operation), and exact conversions.
TALVO_INLINE VLD vld_from_bits(VLW a) { return {_mm512_castsi512_pd(a.v)}; }
// Each lane read as signed, of magnitude below 2^51, converted exactly.
TALVO_INLINE VLD vld_from_small_i64(VLW a) { return {_mm512_cvtepi64_pd(a.v)}; }

TALVO_INLINE VLD vld_set1(double x) { return {_mm512_set1_pd(x)}; }
TALVO_INLINE VLD vld_zero() { return {_mm512_setzero_pd()}; }
TALVO_INLINE VLD vld_sub(VLD a, VLD b) { return {_mm512_sub_pd(a.v, b.v)}; }
TALVO_INLINE VLD vld_mul(VLD a, VLD b) { return {_mm512_mul_pd(a.v, b.v)}; }
TALVO_INLINE VLD vld_div(VLD a, VLD b) { return {_mm512_div_pd(a.v, b.v)}; }

// Rows r[0..8) of an 8 x 8 block become its columns: pairs of rows
// interleaved, then pairs of pairs and halves exchanged across registers.
// (Here and above, the zero-masking forms with every lane kept are the plain
// ones; GCC's unmasked forms warn of an undefined source they never read.)
TALVO_INLINE void vld_transpose8(VLD r[8]) {
    __m512d t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm512_maskz_unpacklo_pd(0xff, r[2 * k].v, r[2 * k + 1].v);
        t[2 * k + 1] = _mm512_maskz_unpackhi_pd(0xff, r[2 * k].v, r[2 * k + 1].v);
    }
    const __m512i pairs_lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i pairs_hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm512_permutex2var_pd(t[4 * k], pairs_lo, t[4 * k + 2]);
        u[4 * k + 1] = _mm512_permutex2var_pd(t[4 * k + 1], pairs_lo, t[4 * k + 3]);
        u[4 * k + 2] = _mm512_permutex2var_pd(t[4 * k], pairs_hi, t[4 * k + 2]);
        u[4 * k + 3] = _mm512_permutex2var_pd(t[4 * k + 1], pairs_hi, t[4 * k + 3]);
    }
    const __m512i halves_lo = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i halves_hi = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    for (int k = 0; k < 4; ++k) {
        r[k].v = _mm512_permutex2var_pd(u[k], halves_lo, u[4 + k]);
        r[4 + k].v = _mm512_permutex2var_pd(u[k], halves_hi, u[4 + k]);
    }
}

// Lanes [s, 8) of prev, then lanes [0, s) of cur, 0 <= s < 8: the line that
// straddles two consecutive ones, by one two-source permute.
TALVO_INLINE VLD vld_join(VLD prev, VLD cur, int s) {
    const __m512i from = _mm512_add_epi64(_mm512_set1_epi64(s), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
    return {_mm512_permutex2var_pd(prev.v, from, cur.v)};
}

// A whole 64-byte line (64-byte aligned), non-temporal, in one store; p[0, 8)
// by an ordinary store (any alignment); line[lo, hi), 0 <= lo < hi <= 8, by
// one masked store that touches nothing outside it.
TALVO_INLINE void vld_stream_line(double* line, VLD a) { _mm512_stream_pd(line, a.v); }
TALVO_INLINE void vld_store(double* p, VLD a) { _mm512_storeu_pd(p, a.v); }
TALVO_INLINE void vld_store_part(double* line, VLD a, int lo, int hi) {
    _mm512_mask_storeu_pd(line, lanes_mask(lo, hi), a.v);
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
