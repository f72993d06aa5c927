// Lane primitives of the fast paths, in plain C++.
//
// Included by isa_portable.cpp only (isa.h). Each primitive applies the same
// operation to its lanes one after another; the compiler is free to use
// whatever vector unit the baseline target has. This header is the list of
// what a lanes header provides: a new instruction set gives the same types
// and functions with the same results, lane for lane (only the order of the
// codes inside VB, and so of the markers inside a bit-plane word, is its
// own), and says in kBitCountSteps how many words its bit counts take and in
// kRowLanes how wide its rows of doubles (VR) are.
#pragma once
#include <cstdint>
#include <cstring>

#include "../../core/double_bits.h"
#include "../../core/wrapping.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// Vector registers a body may plan its register blocks for.
constexpr int kVectorRegisters = 16;

TALVO_INLINE uint32_t popcount64(uint64_t w) {
#if !(defined(__x86_64__) || defined(__i386__))
    // The target's own instruction (e.g. cnt on AArch64).
    return static_cast<uint32_t>(__builtin_popcountll(w));
#else
    // Baseline x86 has no popcnt instruction, and the builtin would call a
    // library routine; the classic bit trick is a dozen instructions inline.
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<uint32_t>((w * 0x0101010101010101ULL) >> 56);
#endif
}

// ---- four doubles, four codes ----

struct VD {
    double v[4];
};
struct VC {
    int32_t v[4];
};

TALVO_INLINE VD vd_load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
TALVO_INLINE void vd_store(double* p, VD a) {
    for (int t = 0; t < 4; ++t) p[t] = a.v[t];
}

TALVO_INLINE VD vd_set1(double x) { return {{x, x, x, x}}; }
TALVO_INLINE VD vd_zero() { return vd_set1(0.0); }
TALVO_INLINE VD vd_add(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] + b.v[t];
    return a;
}
TALVO_INLINE VD vd_sub(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] - b.v[t];
    return a;
}
TALVO_INLINE VD vd_mul(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] * b.v[t];
    return a;
}
TALVO_INLINE VD vd_div(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] / b.v[t];
    return a;
}

// Sign bits cleared, and sign bits flipped where `s` has them: bit operations
// on the representation, never a floating-point operation.
TALVO_INLINE VD vd_abs(VD a) {
    for (int t = 0; t < 4; ++t) a.v[t] = from_bits(bits_of(a.v[t]) & ~(uint64_t{1} << 63));
    return a;
}
TALVO_INLINE VD vd_xor(VD a, VD s) {
    for (int t = 0; t < 4; ++t) a.v[t] = from_bits(bits_of(a.v[t]) ^ bits_of(s.v[t]));
    return a;
}

// Four codes converted exactly to double.
TALVO_INLINE VD vd_from_codes(const int32_t* p) {
    return {{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
             static_cast<double>(p[3])}};
}

TALVO_INLINE VC vc_load(const int32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
TALVO_INLINE VC vc_set1(int32_t x) { return {{x, x, x, x}}; }
// |a - b| in wrapping 32-bit arithmetic, converted exactly to double.
TALVO_INLINE VD vd_abs_diff(VC a, VC b) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = static_cast<double>(wrap_abs(wrap_sub(a.v[t], b.v[t])));
    return r;
}

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
TALVO_INLINE uint32_t scan8(const int32_t* p, uint32_t* outside) {
    uint32_t nonzero = 0;
    for (int t = 0; t < 8; ++t) {
        nonzero |= static_cast<uint32_t>(p[t] != 0) << t;
        *outside |= static_cast<uint32_t>(static_cast<uint32_t>(p[t]) > 2u) << t;
    }
    return nonzero;
}

// Lanes [r, 4) of a, then lanes [0, r) of b, 0 <= r < 4.
TALVO_INLINE VD vd_window(VD a, VD b, int r) {
    VD w;
    for (int t = 0; t < 4; ++t) w.v[t] = t + r < 4 ? a.v[t + r] : b.v[t + r - 4];
    return w;
}

// Rows a, b, c, d of a 4x4 block become its columns.
TALVO_INLINE void vd_transpose(VD& a, VD& b, VD& c, VD& d) {
    VD* rows[4] = {&a, &b, &c, &d};
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) m[r][t] = rows[r]->v[t];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) rows[r]->v[t] = m[t][r];
}

// ---- eight codes ----

struct VC8 {
    int32_t v[8];
};

TALVO_INLINE VC8 vc8_load(const int32_t* p) {
    VC8 r;
    for (int t = 0; t < 8; ++t) r.v[t] = p[t];
    return r;
}
TALVO_INLINE VC8 vc8_set1(int32_t x) { return {{x, x, x, x, x, x, x, x}}; }
TALVO_INLINE VC8 vc8_min(VC8 a, VC8 b) {
    for (int t = 0; t < 8; ++t) a.v[t] = b.v[t] < a.v[t] ? b.v[t] : a.v[t];
    return a;
}
TALVO_INLINE VC8 vc8_max(VC8 a, VC8 b) {
    for (int t = 0; t < 8; ++t) a.v[t] = b.v[t] > a.v[t] ? b.v[t] : a.v[t];
    return a;
}
TALVO_INLINE void vc8_store(int32_t* p, VC8 a) {
    for (int t = 0; t < 8; ++t) p[t] = a.v[t];
}

// |a - b| in wrapping 32-bit arithmetic.
TALVO_INLINE VC8 vc8_abs_diff(VC8 a, VC8 b) {
    for (int t = 0; t < 8; ++t) a.v[t] = wrap_abs(wrap_sub(a.v[t], b.v[t]));
    return a;
}
// Wrapping 32-bit a + b, and a shifted left by k bits.
TALVO_INLINE VC8 vc8_add(VC8 a, VC8 b) {
    for (int t = 0; t < 8; ++t) a.v[t] = wrap_add(a.v[t], b.v[t]);
    return a;
}
template <int k>
TALVO_INLINE VC8 vc8_shl(VC8 a) {
    for (int t = 0; t < 8; ++t) a.v[t] = to_signed(static_cast<uint32_t>(a.v[t]) << k);
    return a;
}
// The larger of a and b, each read as unsigned 32-bit.
TALVO_INLINE VC8 vc8_max_u32(VC8 a, VC8 b) {
    for (int t = 0; t < 8; ++t)
        a.v[t] = static_cast<uint32_t>(b.v[t]) > static_cast<uint32_t>(a.v[t]) ? b.v[t] : a.v[t];
    return a;
}
// Bit t set where a[t] != 0; where a[t], read as unsigned, exceeds `bound`.
TALVO_INLINE uint32_t vc8_mask_nonzero(VC8 a) {
    uint32_t m = 0;
    for (int t = 0; t < 8; ++t) m |= static_cast<uint32_t>(a.v[t] != 0) << t;
    return m;
}
TALVO_INLINE uint32_t vc8_mask_above_u32(VC8 a, uint32_t bound) {
    uint32_t m = 0;
    for (int t = 0; t < 8; ++t) m |= static_cast<uint32_t>(static_cast<uint32_t>(a.v[t]) > bound) << t;
    return m;
}

// ---- thirty-two small codes as bytes ----

// 32 codes minus `base` (wrapping), saturated to -128..127; byte q holds
// code q.
struct VB {
    int8_t v[32];
};

TALVO_INLINE VB vb_codes32(const int32_t* z, int32_t base) {
    VB r;
    for (int q = 0; q < 32; ++q) {
        const int32_t c = wrap_sub(z[q], base);
        r.v[q] = static_cast<int8_t>(c < -128 ? -128 : c > 127 ? 127 : c);
    }
    return r;
}
// Bit q set where byte q is greater than k, equals k, has |byte| = k, is
// negative.
TALVO_INLINE uint32_t vb_mask_gt(VB c, int8_t k) {
    uint32_t m = 0;
    for (int q = 0; q < 32; ++q) m |= static_cast<uint32_t>(c.v[q] > k) << q;
    return m;
}
TALVO_INLINE uint32_t vb_mask_eq(VB c, int8_t k) {
    uint32_t m = 0;
    for (int q = 0; q < 32; ++q) m |= static_cast<uint32_t>(c.v[q] == k) << q;
    return m;
}
TALVO_INLINE uint32_t vb_mask_abs_eq(VB c, int8_t k) {
    uint32_t m = 0;
    for (int q = 0; q < 32; ++q) m |= static_cast<uint32_t>(c.v[q] == k || c.v[q] == -k) << q;
    return m;
}
TALVO_INLINE uint32_t vb_mask_neg(VB c) {
    uint32_t m = 0;
    for (int q = 0; q < 32; ++q) m |= static_cast<uint32_t>(c.v[q] < 0) << q;
    return m;
}

// ---- four 64-bit words, and their bit counts ----

struct VW {
    uint64_t v[4];
};

TALVO_INLINE VW vw_load(const uint64_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
TALVO_INLINE void vw_store(uint64_t* p, VW a) {
    for (int t = 0; t < 4; ++t) p[t] = a.v[t];
}
TALVO_INLINE VW vw_set1(uint64_t x) { return {{x, x, x, x}}; }
TALVO_INLINE VW vw_zero() { return vw_set1(0); }
TALVO_INLINE VW vw_and(VW a, VW b) {
    for (int t = 0; t < 4; ++t) a.v[t] &= b.v[t];
    return a;
}
TALVO_INLINE VW vw_xor(VW a, VW b) {
    for (int t = 0; t < 4; ++t) a.v[t] ^= b.v[t];
    return a;
}
// Wrapping 64-bit lane arithmetic.
TALVO_INLINE VW vw_add(VW a, VW b) {
    for (int t = 0; t < 4; ++t) a.v[t] += b.v[t];
    return a;
}
template <int k>
TALVO_INLINE VW vw_shl(VW a) {
    for (int t = 0; t < 4; ++t) a.v[t] <<= k;
    return a;
}
// Lane t plus codes 2t and 2t + 1 of c, each read as unsigned 32-bit.
TALVO_INLINE VW vw_add_u32_pairs(VW a, VC8 c) {
    for (int t = 0; t < 4; ++t)
        a.v[t] = a.v[t] + static_cast<uint32_t>(c.v[2 * t]) + static_cast<uint32_t>(c.v[2 * t + 1]);
    return a;
}
TALVO_INLINE VW vw_sub(VW a, VW b) {
    for (int t = 0; t < 4; ++t) a.v[t] -= b.v[t];
    return a;
}
template <int k>
TALVO_INLINE VW vw_shr(VW a) {
    for (int t = 0; t < 4; ++t) a.v[t] >>= k;
    return a;
}
// The low 32 bits of each lane, as four 32-bit values.
TALVO_INLINE VC vc_low_halves(VW a) {
    VC r;
    for (int t = 0; t < 4; ++t) r.v[t] = to_signed(static_cast<uint32_t>(a.v[t]));
    return r;
}
// The four lanes summed (wrapping).
TALVO_INLINE uint64_t vw_sum(VW a) { return (a.v[0] + a.v[1]) + (a.v[2] + a.v[3]); }

// Bit counts of each of four 64-bit lanes, gathered over many words: here
// plain 64-bit counts, which no number of steps a body takes can fill.
struct VBits {
    uint64_t v[4];
};
constexpr int kBitCountSteps = 1 << 30;
TALVO_INLINE VBits vbits_zero() { return {{0, 0, 0, 0}}; }
TALVO_INLINE VBits vbits_add(VBits counts, VW w) {
    for (int t = 0; t < 4; ++t) counts.v[t] += popcount64(w.v[t]);
    return counts;
}
TALVO_INLINE VW vw_bit_counts(VBits counts) { return {{counts.v[0], counts.v[1], counts.v[2], counts.v[3]}}; }


// ---- exact conversions of 32-bit unsigned values ----

// Four 32-bit values from memory that may hold anything (the kernel matrix
// as working space), and four 16-bit values widened.
TALVO_INLINE VC vc_load_u32(const void* p) {
    VC r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
TALVO_INLINE VC vc_load_u16(const void* p) {
    uint16_t h[4];
    std::memcpy(h, p, sizeof h);
    return {{h[0], h[1], h[2], h[3]}};
}
// Wrapping 32-bit a - b.
TALVO_INLINE VC vc_sub(VC a, VC b) {
    for (int t = 0; t < 4; ++t) a.v[t] = wrap_sub(a.v[t], b.v[t]);
    return a;
}
// Each lane read as unsigned, converted exactly.
TALVO_INLINE VD vd_from_u32(VC a) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = static_cast<double>(static_cast<uint32_t>(a.v[t]));
    return r;
}
// Four values that fit in 32 bits, or in 16 bits, stored.
TALVO_INLINE void vc_store_u32(void* p, VC a) { std::memcpy(p, a.v, sizeof a.v); }
TALVO_INLINE void vc_store_u16(void* p, VC a) {
    const uint16_t h[4] = {static_cast<uint16_t>(a.v[0]), static_cast<uint16_t>(a.v[1]),
                           static_cast<uint16_t>(a.v[2]), static_cast<uint16_t>(a.v[3])};
    std::memcpy(p, h, sizeof h);
}
// Wrapping 32-bit a + b.
TALVO_INLINE VC vc_add(VC a, VC b) {
    for (int t = 0; t < 4; ++t) a.v[t] = wrap_add(a.v[t], b.v[t]);
    return a;
}
// The four lanes of each of s0..s3 summed, as four 32-bit values (wrapping).
TALVO_INLINE VC vc_lane_sums(VW s0, VW s1, VW s2, VW s3) {
    return {{static_cast<int32_t>(static_cast<uint32_t>(vw_sum(s0))), static_cast<int32_t>(static_cast<uint32_t>(vw_sum(s1))),
             static_cast<int32_t>(static_cast<uint32_t>(vw_sum(s2))), static_cast<int32_t>(static_cast<uint32_t>(vw_sum(s3)))}};
}
// Stores to memory that may hold anything.
TALVO_INLINE void vd_store_any(void* p, VD a) { std::memcpy(p, a.v, sizeof a.v); }
// Four 64-bit words from and to memory that may hold anything (the kernel
// matrix as working space).
TALVO_INLINE VW vw_load_any(const void* p) {
    VW r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
TALVO_INLINE void vw_store_any(void* p, VW a) { std::memcpy(p, a.v, sizeof a.v); }

// ---- exact conversions of 64-bit integers, and products ----

// Each lane, below 2^52, converted exactly.
TALVO_INLINE VD vd_from_small_u64(VW a) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = static_cast<double>(a.v[t]);
    return r;
}
// The doubles whose representations the lanes hold (no floating-point
// operation).
TALVO_INLINE VD vd_from_bits(VW a) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = from_bits(a.v[t]);
    return r;
}
// Each lane read as signed, of magnitude below 2^51, converted exactly.
TALVO_INLINE VD vd_from_small_i64(VW a) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = static_cast<double>(static_cast<int64_t>(a.v[t]));
    return r;
}
// The products of each lane's low 32 bits, read as signed, in 64 bits.
TALVO_INLINE VW vw_mul_low32(VW a, VW b) {
    for (int t = 0; t < 4; ++t)
        a.v[t] = static_cast<uint64_t>(int64_t{static_cast<int32_t>(static_cast<uint32_t>(a.v[t]))} *
                                       int64_t{static_cast<int32_t>(static_cast<uint32_t>(b.v[t]))});
    return a;
}

// ---- lines of the kernel matrix, and prefetch ----
//
// The tile store writes the kernel matrix in 64-byte lines of 8 doubles;
// `line` below is such a line's start, `src` the 8 values that belong in it.

// No non-temporal stores here: every store goes through the caches, and the
// tile store never streams.
constexpr bool kHasStreamingStores = false;
TALVO_INLINE void vd_stream_line(double* line, const double* src) {
    for (int q = 0; q < 8; ++q) line[q] = src[q];
}
// Half a line (32-byte aligned), stored ordinarily here.
TALVO_INLINE void vd_stream_half(double* half, VD a) { vd_store(half, a); }
// The fence that orders the streamed stores before the call returns.
TALVO_INLINE void vd_stream_fence() {}
// line[lo, hi) = src[lo, hi), 0 <= lo < hi <= 8, touching nothing outside
// the range.
TALVO_INLINE void vd_store_line_part(double* line, const double* src, int lo, int hi) {
    for (int q = lo; q < hi; ++q) line[q] = src[q];
}
// Asks for the line holding p in the nearest cache.
TALVO_INLINE void prefetch_l1(const void* p) { __builtin_prefetch(p); }

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo

// ---- strings of words ----
//
// The widest run of consecutive 64-bit words that one step takes (a string
// of kStringWords words, VS), and its bit counts (VSBits, gathered every
// kBitCountSteps steps like VBits): vs_load, vs_xor, vsbits_zero,
// vsbits_add, and vw_string_counts, which folds the counts into the four
// lanes of a VW (lane t: the words t, t + 4, ... of the strings). Here four
// words, a VW.
#include "four_word_strings.h"

// ---- rows of doubles ----
//
// The widest vector of doubles the copy has, for sums that are only loaded,
// added, finished and stored (a row's run of pair sums): VR, kRowLanes
// lanes, with vr_load, vr_store, vr_set1, vr_zero, vr_add, vr_sub, vr_mul,
// vr_div, each one IEEE operation per lane. Here VD itself.
#include "row_lanes_of_vd.h"

// ---- lines of eight lanes ----
//
// Two four-lane vectors each (two_vector_lines.h): eight doubles (VLD), eight
// words (VLW) and their bit counts (VLBits), with the 8 x 8 transpose and the
// stores of whole lines of the kernel matrix straight from them.
#include "two_vector_lines.h"
