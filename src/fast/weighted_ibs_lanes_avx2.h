// Four-lane primitives of the weighted IBS fast path, AVX2 form.
//
// Included by weighted_ibs_avx2.cpp only, inside its own namespace and inside
// the region compiled for AVX2: every function here is static, so no copy
// compiled for AVX2 can stand in for a function of the same name elsewhere.
// Each primitive is one IEEE operation per lane (or a bit operation), exactly
// as the portable form spells it out.

struct VD {
    __m256d v;
};
struct VC {
    __m128i v;
};

static inline VD vd_load(const double* p) { return {_mm256_loadu_pd(p)}; }
static inline void vd_store(double* p, VD a) { _mm256_storeu_pd(p, a.v); }
// Non-temporal store to a 32-byte aligned address, and the fence that orders
// such stores before the call returns.
constexpr bool kHasStreamingStores = true;
static inline void vd_stream(double* p, VD a) { _mm256_stream_pd(p, a.v); }
static inline void vd_stream_fence() { _mm_sfence(); }

static inline VD vd_set1(double x) { return {_mm256_set1_pd(x)}; }
static inline VD vd_zero() { return {_mm256_setzero_pd()}; }
static inline VD vd_add(VD a, VD b) { return {_mm256_add_pd(a.v, b.v)}; }
static inline VD vd_sub(VD a, VD b) { return {_mm256_sub_pd(a.v, b.v)}; }
static inline VD vd_mul(VD a, VD b) { return {_mm256_mul_pd(a.v, b.v)}; }
static inline VD vd_div(VD a, VD b) { return {_mm256_div_pd(a.v, b.v)}; }
// Sign bits cleared, and sign bits flipped where `s` has them: bit operations,
// no floating-point flag.
static inline VD vd_abs(VD a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
static inline VD vd_xor(VD a, VD s) { return {_mm256_xor_pd(a.v, s.v)}; }

// Four codes converted exactly to double.
static inline VD vd_from_codes(const int32_t* p) {
    return {_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))};
}

static inline VC vc_load(const int32_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
static inline VC vc_set1(int32_t x) { return {_mm_set1_epi32(x)}; }
// |a - b| in wrapping 32-bit arithmetic (vpabsd leaves -2^31 as it is),
// converted exactly to double.
static inline VD vd_abs_diff(VC a, VC b) {
    return {_mm256_cvtepi32_pd(_mm_abs_epi32(_mm_sub_epi32(a.v, b.v)))};
}

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
static inline uint32_t scan8(const int32_t* p, uint32_t* outside) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(c, _mm256_set1_epi32(2)), c);
    const __m256i zero = _mm256_cmpeq_epi32(c, _mm256_setzero_si256());
    *outside |= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) & 0xffu;
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xffu;
}

// Rows a, b, c, d of a 4x4 block become its columns.
static inline void vd_transpose(VD& a, VD& b, VD& c, VD& d) {
    const __m256d ab_lo = _mm256_unpacklo_pd(a.v, b.v);  // a0 b0 a2 b2
    const __m256d ab_hi = _mm256_unpackhi_pd(a.v, b.v);  // a1 b1 a3 b3
    const __m256d cd_lo = _mm256_unpacklo_pd(c.v, d.v);
    const __m256d cd_hi = _mm256_unpackhi_pd(c.v, d.v);
    a.v = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x20);
    b.v = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x20);
    c.v = _mm256_permute2f128_pd(ab_lo, cd_lo, 0x31);
    d.v = _mm256_permute2f128_pd(ab_hi, cd_hi, 0x31);
}
