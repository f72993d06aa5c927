// Lines of eight lanes, for the lanes whose widest register holds four
// (lanes_portable.h, lanes_avx2.h): a line is two four-lane vectors, its low
// half lanes 0-3. Included by those headers after their VW, VD and VBits,
// vd_from_bits, vd_window and vd_stream_half.
//
// A line is as wide as a 64-byte line of the kernel matrix: eight doubles
// (VLD), eight 64-bit words (VLW), their bit counts (VLBits, gathered every
// kLineBitCountSteps additions like VBits). lanes_avx512.h gives the same in
// one register each.
#pragma once
#include <cstdint>
#include <cstring>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

struct VLW {
    VW lo, hi;
};
struct VLD {
    VD lo, hi;
};
struct VLBits {
    VBits lo, hi;
};
constexpr int kLineBitCountSteps = kBitCountSteps;

// Eight words from memory that may hold anything (the kernel matrix as
// working space); lanes [lo, hi) only, the others zero, reading nothing
// outside p[lo, hi).
TALVO_INLINE VLW vlw_load(const void* p) {
    return {vw_load_any(p), vw_load_any(static_cast<const uint64_t*>(p) + 4)};
}
TALVO_INLINE VLW vlw_load_part(const void* p, int lo, int hi) {
    uint64_t w[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(w + lo, static_cast<const uint64_t*>(p) + lo, sizeof(uint64_t) * static_cast<size_t>(hi - lo));
    return {vw_load(w), vw_load(w + 4)};
}
TALVO_INLINE void vlw_store(uint64_t* p, VLW a) {
    vw_store(p, a.lo);
    vw_store(p + 4, a.hi);
}
TALVO_INLINE VLW vlw_set1(uint64_t x) { return {vw_set1(x), vw_set1(x)}; }
TALVO_INLINE VLW vlw_and(VLW a, VLW b) { return {vw_and(a.lo, b.lo), vw_and(a.hi, b.hi)}; }
TALVO_INLINE VLW vlw_xor(VLW a, VLW b) { return {vw_xor(a.lo, b.lo), vw_xor(a.hi, b.hi)}; }
// Wrapping 64-bit lane arithmetic.
TALVO_INLINE VLW vlw_add(VLW a, VLW b) { return {vw_add(a.lo, b.lo), vw_add(a.hi, b.hi)}; }
TALVO_INLINE VLW vlw_sub(VLW a, VLW b) { return {vw_sub(a.lo, b.lo), vw_sub(a.hi, b.hi)}; }
template <int k>
TALVO_INLINE VLW vlw_shl(VLW a) {
    return {vw_shl<k>(a.lo), vw_shl<k>(a.hi)};
}
template <int k>
TALVO_INLINE VLW vlw_shr(VLW a) {
    return {vw_shr<k>(a.lo), vw_shr<k>(a.hi)};
}
// The products of each lane's low 32 bits, read as signed, in 64 bits.
TALVO_INLINE VLW vlw_mul_low32(VLW a, VLW b) { return {vw_mul_low32(a.lo, b.lo), vw_mul_low32(a.hi, b.hi)}; }

TALVO_INLINE VLBits vlbits_zero() { return {vbits_zero(), vbits_zero()}; }
TALVO_INLINE VLBits vlbits_add(VLBits counts, VLW w) {
    return {vbits_add(counts.lo, w.lo), vbits_add(counts.hi, w.hi)};
}
TALVO_INLINE VLW vlw_bit_counts(VLBits counts) { return {vw_bit_counts(counts.lo), vw_bit_counts(counts.hi)}; }

// The doubles whose representations the lanes hold (no floating-point
// operation), and exact conversions.
TALVO_INLINE VLD vld_from_bits(VLW a) { return {vd_from_bits(a.lo), vd_from_bits(a.hi)}; }
// Each lane read as signed, of magnitude below 2^51, converted exactly.
TALVO_INLINE VLD vld_from_small_i64(VLW a) { return {vd_from_small_i64(a.lo), vd_from_small_i64(a.hi)}; }

TALVO_INLINE VLD vld_set1(double x) { return {vd_set1(x), vd_set1(x)}; }
TALVO_INLINE VLD vld_zero() { return {vd_zero(), vd_zero()}; }
TALVO_INLINE VLD vld_sub(VLD a, VLD b) { return {vd_sub(a.lo, b.lo), vd_sub(a.hi, b.hi)}; }
TALVO_INLINE VLD vld_mul(VLD a, VLD b) { return {vd_mul(a.lo, b.lo), vd_mul(a.hi, b.hi)}; }
TALVO_INLINE VLD vld_div(VLD a, VLD b) { return {vd_div(a.lo, b.lo), vd_div(a.hi, b.hi)}; }

// Rows r[0..8) of an 8 x 8 block become its columns: four 4 x 4 transposes,
// the off-diagonal quarters exchanged.
TALVO_INLINE void vld_transpose8(VLD r[8]) {
    vd_transpose(r[0].lo, r[1].lo, r[2].lo, r[3].lo);
    vd_transpose(r[0].hi, r[1].hi, r[2].hi, r[3].hi);
    vd_transpose(r[4].lo, r[5].lo, r[6].lo, r[7].lo);
    vd_transpose(r[4].hi, r[5].hi, r[6].hi, r[7].hi);
    for (int t = 0; t < 4; ++t) {
        const VD upper_right = r[t].hi;
        r[t].hi = r[4 + t].lo;
        r[4 + t].lo = upper_right;
    }
}

// Lanes [s, 8) of prev, then lanes [0, s) of cur, 0 <= s < 8: the line that
// straddles two consecutive ones, from two four-lane windows (vd_window).
TALVO_INLINE VLD vld_join(VLD prev, VLD cur, int s) {
    if (s < 4) return {vd_window(prev.lo, prev.hi, s), vd_window(prev.hi, cur.lo, s)};
    return {vd_window(prev.hi, cur.lo, s - 4), vd_window(cur.lo, cur.hi, s - 4)};
}

// A whole 64-byte line (64-byte aligned), non-temporal where the lanes have
// such stores; p[0, 8) by ordinary stores (any alignment); and line[lo, hi),
// 0 <= lo < hi <= 8, touching nothing outside it.
TALVO_INLINE void vld_stream_line(double* line, VLD a) {
    vd_stream_half(line, a.lo);
    vd_stream_half(line + 4, a.hi);
}
TALVO_INLINE void vld_store(double* p, VLD a) {
    vd_store_any(p, a.lo);
    vd_store_any(p + 4, a.hi);
}
TALVO_INLINE void vld_store_part(double* line, VLD a, int lo, int hi) {
    double v[8];
    vd_store(v, a.lo);
    vd_store(v + 4, a.hi);
    vd_store_line_part(line, v, lo, hi);
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
