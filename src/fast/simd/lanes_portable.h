// Lane primitives of the fast paths, in plain C++.
//
// Included by isa_portable.cpp only (isa.h). Each primitive applies the same
// operation to four lanes one after another; the compiler is free to use
// whatever vector unit the baseline target has. There are no 256-bit integer
// helpers (kLanesInt256): the bit-plane counts take their scalar loops.
#pragma once
#include <cstdint>

#include "../../core/double_bits.h"
#include "../../core/wrapping.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

constexpr bool kLanesInt256 = false;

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
// No non-temporal stores here: every store goes through the caches.
constexpr bool kHasStreamingStores = false;
TALVO_INLINE void vd_stream(double* p, VD a) { vd_store(p, a); }
TALVO_INLINE void vd_stream_fence() {}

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

// Rows a, b, c, d of a 4x4 block become its columns.
TALVO_INLINE void vd_transpose(VD& a, VD& b, VD& c, VD& d) {
    VD* rows[4] = {&a, &b, &c, &d};
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) m[r][t] = rows[r]->v[t];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) rows[r]->v[t] = m[t][r];
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
