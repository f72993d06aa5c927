// The lane types of the x86 copies, in 256-bit registers, and the
// primitives that AVX2 already makes as well as any wider instruction set
// would. Included first by lanes_avx2.h and lanes_avx512.h, each of which
// adds the primitives it makes its own way (bit counts, comparisons into
// masks, exact conversions, the stores of lines). Every type and primitive
// is the one lanes_portable.h spells out, each one IEEE operation per lane
// or an exact integer or bit operation; the raw helpers (load256,
// transpose4, horizontal_sums4) are how they are built.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

TALVO_INLINE uint32_t popcount64(uint64_t w) { return static_cast<uint32_t>(__builtin_popcountll(w)); }

template <class T>
TALVO_INLINE __m256i load256(const T* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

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

// The columns of a 4 x 4 block given by its rows.
TALVO_INLINE void transpose4(const __m256d row[4], __m256d col[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(row[0], row[1]), t1 = _mm256_unpackhi_pd(row[0], row[1]);
    const __m256d t2 = _mm256_unpacklo_pd(row[2], row[3]), t3 = _mm256_unpackhi_pd(row[2], row[3]);
    col[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    col[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    col[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    col[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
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

// Lanes [r, 4) of a, then lanes [0, r) of b, 0 <= r < 4: both rotated by r
// lanes (as pairs of 32-bit lanes), then blended.
TALVO_INLINE VD vd_window(VD a, VD b, int r) {
    const __m256i from = _mm256_and_si256(_mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                           _mm256_set1_epi32(2 * r)),
                                          _mm256_set1_epi32(7));
    const __m256d ra = _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(a.v), from));
    const __m256d rb = _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(b.v), from));
    const __m256i from_b = _mm256_cmpgt_epi64(_mm256_add_epi64(_mm256_setr_epi64x(0, 1, 2, 3), _mm256_set1_epi64x(r)),
                                              _mm256_set1_epi64x(3));
    return {_mm256_blendv_pd(ra, rb, _mm256_castsi256_pd(from_b))};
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
// Wrapping 32-bit a + b, and a shifted left by k bits.
TALVO_INLINE VC8 vc8_add(VC8 a, VC8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
template <int k>
TALVO_INLINE VC8 vc8_shl(VC8 a) {
    return {_mm256_slli_epi32(a.v, k)};
}
// The larger of a and b, each read as unsigned 32-bit.
TALVO_INLINE VC8 vc8_max_u32(VC8 a, VC8 b) { return {_mm256_max_epu32(a.v, b.v)}; }

// ---- thirty-two small codes as bytes ----

// 32 codes minus `base`, as bytes saturated to -128..127 (the codes a body
// packs lie within a few values of base, so they are exact). Byte q holds
// the code given by the two packs' order: codes 0-3, 8-11, 16-19, 24-27,
// then 4-7, 12-15, ...; the same order for every call of the x86 copies.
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

// ---- four 64-bit words ----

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
// The products of each lane's low 32 bits, read as signed, in 64 bits.
TALVO_INLINE VW vw_mul_low32(VW a, VW b) { return {_mm256_mul_epi32(a.v, b.v)}; }

// ---- 32-bit values ----

// Four 32-bit values from memory that may hold anything (the kernel matrix
// as working space), and four 16-bit values widened.
TALVO_INLINE VC vc_load_u32(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
TALVO_INLINE VC vc_load_u16(const void* p) {
    return {_mm_cvtepu16_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(p)))};
}
// The doubles whose representations the lanes hold (no floating-point
// operation).
TALVO_INLINE VD vd_from_bits(VW a) { return {_mm256_castsi256_pd(a.v)}; }
// Wrapping 32-bit a - b and a + b.
TALVO_INLINE VC vc_sub(VC a, VC b) { return {_mm_sub_epi32(a.v, b.v)}; }
TALVO_INLINE VC vc_add(VC a, VC b) { return {_mm_add_epi32(a.v, b.v)}; }
// Four values that fit in 32 bits, or in 16 bits, stored.
TALVO_INLINE void vc_store_u32(void* p, VC a) { _mm_storeu_si128(static_cast<__m128i*>(p), a.v); }
TALVO_INLINE void vc_store_u16(void* p, VC a) { _mm_storel_epi64(static_cast<__m128i*>(p), _mm_packus_epi32(a.v, a.v)); }
// The four lanes of each of s0..s3 summed, as four 32-bit values (wrapping).
TALVO_INLINE VC vc_lane_sums(VW s0, VW s1, VW s2, VW s3) { return {horizontal_sums4(s0.v, s1.v, s2.v, s3.v)}; }
// Stores to memory that may hold anything.
TALVO_INLINE void vd_store_any(void* p, VD a) { _mm256_storeu_pd(static_cast<double*>(p), a.v); }
// Four 64-bit words from and to memory that may hold anything.
TALVO_INLINE VW vw_load_any(const void* p) { return {_mm256_loadu_si256(static_cast<const __m256i*>(p))}; }
TALVO_INLINE void vw_store_any(void* p, VW a) { _mm256_storeu_si256(static_cast<__m256i*>(p), a.v); }

// ---- lines of the kernel matrix, and prefetch ----

// Non-temporal stores (of whole 64-byte lines, lanes_<name>.h), and the
// fence that orders them before the call returns.
constexpr bool kHasStreamingStores = true;
TALVO_INLINE void vd_stream_fence() { _mm_sfence(); }
// Half a line (32-byte aligned), non-temporal; the other half follows at once.
TALVO_INLINE void vd_stream_half(double* half, VD a) { _mm256_stream_pd(half, a.v); }
// Asks for the line holding p in the nearest cache.
TALVO_INLINE void prefetch_l1(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
