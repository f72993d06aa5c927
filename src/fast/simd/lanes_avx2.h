// Lane primitives of the fast paths, AVX2 form (with popcnt).
//
// Included by isa_avx2.cpp only (isa.h): every function carries the copy's
// target and lives in its unnamed namespace. Every lane type and primitive
// (VD, VC, VC8, VB, VW, VBits) is the one lanes_portable.h spells out, each
// one IEEE operation per lane or an exact integer or bit operation; the raw
// 256-bit helpers above them (load256, popcount_bytes, lane_byte_sums,
// horizontal_sums4) are how this header builds them.
#pragma once
#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// ---- bit counts ----

TALVO_INLINE uint32_t popcount64(uint64_t w) { return static_cast<uint32_t>(__builtin_popcountll(w)); }

template <class T>
TALVO_INLINE __m256i load256(const T* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit count of every byte of v (0..8 each), by nibble table lookups.
TALVO_INLINE __m256i popcount_bytes(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low));
    return _mm256_add_epi8(lo, hi);
}

// Sums of the eight bytes of each 64-bit lane.
TALVO_INLINE __m256i lane_byte_sums(__m256i bytes) { return _mm256_sad_epu8(bytes, _mm256_setzero_si256()); }

// The four 64-bit lanes of each of s0..s3 summed, as four 32-bit values
// (the low halves of the 64-bit sums, wrapping like 32-bit integers).
TALVO_INLINE __m128i horizontal_sums4(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i t01 = _mm256_add_epi64(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
    const __m256i t23 = _mm256_add_epi64(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3));
    const __m256i sum = _mm256_add_epi64(_mm256_permute2x128_si256(t01, t23, 0x20),
                                         _mm256_permute2x128_si256(t01, t23, 0x31));
    const __m256i low_halves = _mm256_permutevar8x32_epi32(sum, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_castsi256_si128(low_halves);
}

// ---- four doubles, four codes ----

struct VD {
    __m256d v;
};
struct VC {
    __m128i v;
};

TALVO_INLINE VD vd_load(const double* p) { return {_mm256_loadu_pd(p)}; }
TALVO_INLINE void vd_store(double* p, VD a) { _mm256_storeu_pd(p, a.v); }
// Non-temporal store to a 32-byte aligned address, and the fence that orders
// such stores before the call returns.
constexpr bool kHasStreamingStores = true;
TALVO_INLINE void vd_stream(double* p, VD a) { _mm256_stream_pd(p, a.v); }
TALVO_INLINE void vd_stream_fence() { _mm_sfence(); }

TALVO_INLINE VD vd_set1(double x) { return {_mm256_set1_pd(x)}; }
TALVO_INLINE VD vd_zero() { return {_mm256_setzero_pd()}; }
TALVO_INLINE VD vd_add(VD a, VD b) { return {_mm256_add_pd(a.v, b.v)}; }
TALVO_INLINE VD vd_sub(VD a, VD b) { return {_mm256_sub_pd(a.v, b.v)}; }
TALVO_INLINE VD vd_mul(VD a, VD b) { return {_mm256_mul_pd(a.v, b.v)}; }
TALVO_INLINE VD vd_div(VD a, VD b) { return {_mm256_div_pd(a.v, b.v)}; }
// Sign bits cleared, and sign bits flipped where `s` has them: bit operations,
// no floating-point flag.
TALVO_INLINE VD vd_abs(VD a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
TALVO_INLINE VD vd_xor(VD a, VD s) { return {_mm256_xor_pd(a.v, s.v)}; }

// Four codes converted exactly to double.
TALVO_INLINE VD vd_from_codes(const int32_t* p) {
    return {_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}

TALVO_INLINE VC vc_load(const int32_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
TALVO_INLINE VC vc_set1(int32_t x) { return {_mm_set1_epi32(x)}; }
// |a - b| in wrapping 32-bit arithmetic (vpabsd leaves -2^31 as it is),
// converted exactly to double.
TALVO_INLINE VD vd_abs_diff(VC a, VC b) {
    return {_mm256_cvtepi32_pd(_mm_abs_epi32(_mm_sub_epi32(a.v, b.v)))};
}

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
TALVO_INLINE uint32_t scan8(const int32_t* p, uint32_t* outside) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(c, _mm256_set1_epi32(2)), c);
    const __m256i zero = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
    *outside |= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & 0xffu;
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xffu;
}

// The columns of a 4 x 4 block given by its rows.
TALVO_INLINE void transpose4(const __m256d row[4], __m256d col[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(row[0], row[1]), t1 = _mm256_unpackhi_pd(row[0], row[1]);
    const __m256d t2 = _mm256_unpacklo_pd(row[2], row[3]), t3 = _mm256_unpackhi_pd(row[2], row[3]);
    col[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    col[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    col[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    col[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Rows a, b, c, d of a 4x4 block become its columns.
TALVO_INLINE void vd_transpose(VD& a, VD& b, VD& c, VD& d) {
    const __m256d row[4] = {a.v, b.v, c.v, d.v};
    __m256d col[4];
    transpose4(row, col);
    a.v = col[0], b.v = col[1], c.v = col[2], d.v = col[3];
}


// ---- eight codes ----

struct VC8 {
    __m256i v;
};

TALVO_INLINE VC8 vc8_load(const int32_t* p) { return {load256(p)}; }
TALVO_INLINE VC8 vc8_set1(int32_t x) { return {_mm256_set1_epi32(x)}; }
TALVO_INLINE VC8 vc8_min(VC8 a, VC8 b) { return {_mm256_min_epi32(a.v, b.v)}; }
TALVO_INLINE VC8 vc8_max(VC8 a, VC8 b) { return {_mm256_max_epi32(a.v, b.v)}; }
TALVO_INLINE void vc8_store(int32_t* p, VC8 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }

// |a - b| in wrapping 32-bit arithmetic (vpabsd leaves -2^31 as it is).
TALVO_INLINE VC8 vc8_abs_diff(VC8 a, VC8 b) { return {_mm256_abs_epi32(_mm256_sub_epi32(a.v, b.v))}; }

// ---- thirty-two small codes as bytes ----

// 32 codes minus `base`, as bytes saturated to -128..127 (the codes a body
// packs lie within a few values of base, so they are exact). Byte q holds
// the code given by the two packs' order: codes 0-3, 8-11, 16-19, 24-27,
// then 4-7, 12-15, ...; the same order for every call of this copy.
struct VB {
    __m256i v;
};

TALVO_INLINE VB vb_codes32(const int32_t* z, int32_t base) {
    const __m256i b = _mm256_set1_epi32(base);
    const __m256i v0 = _mm256_sub_epi32(load256(z), b);
    const __m256i v1 = _mm256_sub_epi32(load256(z + 8), b);
    const __m256i v2 = _mm256_sub_epi32(load256(z + 16), b);
    const __m256i v3 = _mm256_sub_epi32(load256(z + 24), b);
    return {_mm256_packs_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3))};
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

// ---- four 64-bit words, and their bit counts ----

struct VW {
    __m256i v;
};

TALVO_INLINE VW vw_load(const uint64_t* p) { return {load256(p)}; }
TALVO_INLINE void vw_store(uint64_t* p, VW a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
TALVO_INLINE VW vw_set1(uint64_t x) { return {_mm256_set1_epi64x(static_cast<long long>(x))}; }
TALVO_INLINE VW vw_zero() { return {_mm256_setzero_si256()}; }
TALVO_INLINE VW vw_and(VW a, VW b) { return {_mm256_and_si256(a.v, b.v)}; }
TALVO_INLINE VW vw_xor(VW a, VW b) { return {_mm256_xor_si256(a.v, b.v)}; }
// Wrapping 64-bit lane arithmetic.
TALVO_INLINE VW vw_add(VW a, VW b) { return {_mm256_add_epi64(a.v, b.v)}; }
template <int k>
TALVO_INLINE VW vw_shl(VW a) {
    return {_mm256_slli_epi64(a.v, k)};
}
// Lane t plus codes 2t and 2t + 1 of c, each read as unsigned 32-bit.
TALVO_INLINE VW vw_add_u32_pairs(VW a, VC8 c) {
    const __m256i low32 = _mm256_set1_epi64x(0xffffffffLL);
    return {_mm256_add_epi64(_mm256_add_epi64(a.v, _mm256_and_si256(c.v, low32)), _mm256_srli_epi64(c.v, 32))};
}
TALVO_INLINE VW vw_sub(VW a, VW b) { return {_mm256_sub_epi64(a.v, b.v)}; }
template <int k>
TALVO_INLINE VW vw_shr(VW a) {
    return {_mm256_srli_epi64(a.v, k)};
}
// The low 32 bits of each lane, as four 32-bit values.
TALVO_INLINE VC vc_low_halves(VW a) {
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return {_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a.v, low_halves))};
}
// The four lanes summed (wrapping).
TALVO_INLINE uint64_t vw_sum(VW a) {
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(a.v), _mm256_extracti128_si256(a.v, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(t)) + static_cast<uint64_t>(_mm_extract_epi64(t, 1));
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
TALVO_INLINE VW vw_bit_counts(VBits counts) { return {lane_byte_sums(counts.v)}; }

// ---- exact conversions of 32-bit unsigned values ----

// Four 32-bit values from memory that may hold anything (the kernel matrix
// as working space), and four 16-bit values widened.
TALVO_INLINE VC vc_load_u32(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
TALVO_INLINE VC vc_load_u16(const void* p) {
    return {_mm_cvtepu16_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(p)))};
}
// Wrapping 32-bit a - b.
TALVO_INLINE VC vc_sub(VC a, VC b) { return {_mm_sub_epi32(a.v, b.v)}; }
// Each lane read as unsigned, converted exactly: (2^52 + u) - 2^52, one
// exact subtraction that raises nothing.
TALVO_INLINE VD vd_from_u32(VC a) {
    const __m256i magic_bits = _mm256_set1_epi64x(0x4330000000000000LL);
    const __m256i wide = _mm256_or_si256(_mm256_cvtepu32_epi64(a.v), magic_bits);
    return {_mm256_sub_pd(_mm256_castsi256_pd(wide), _mm256_castsi256_pd(magic_bits))};
}
// Four values that fit in 32 bits, or in 16 bits, stored.
TALVO_INLINE void vc_store_u32(void* p, VC a) { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
TALVO_INLINE void vc_store_u16(void* p, VC a) { _mm_storel_epi64(static_cast<__m128i*>(p), _mm_packus_epi32(a.v, a.v)); }
// Wrapping 32-bit a + b.
TALVO_INLINE VC vc_add(VC a, VC b) { return {_mm_add_epi32(a.v, b.v)}; }
// The four lanes of each of s0..s3 summed, as four 32-bit values (wrapping).
TALVO_INLINE VC vc_lane_sums(VW s0, VW s1, VW s2, VW s3) { return {horizontal_sums4(s0.v, s1.v, s2.v, s3.v)}; }
// Stores to memory that may hold anything.
TALVO_INLINE void vd_store_any(void* p, VD a) { _mm256_storeu_pd(static_cast<double*>(p), a.v); }
// Four 64-bit words from and to memory that may hold anything.
TALVO_INLINE VW vw_load_any(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
TALVO_INLINE void vw_store_any(void* p, VW a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a.v); }

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
