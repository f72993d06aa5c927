// Four-lane primitives of the weighted IBS fast path, in plain C++.
//
// Included by weighted_ibs_portable.cpp only, inside its own namespace. Each
// primitive applies the same operation to four lanes one after another; the
// compiler is free to use whatever vector unit the baseline target has.

struct VD {
    double v[4];
};
struct VC {
    int32_t v[4];
};

static inline VD vd_load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
static inline void vd_store(double* p, VD a) {
    for (int t = 0; t < 4; ++t) p[t] = a.v[t];
}
// No non-temporal stores here: every store goes through the caches.
constexpr bool kHasStreamingStores = false;
static inline void vd_stream(double* p, VD a) { vd_store(p, a); }
static inline void vd_stream_fence() {}

static inline VD vd_set1(double x) { return {{x, x, x, x}}; }
static inline VD vd_zero() { return vd_set1(0.0); }
static inline VD vd_add(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] + b.v[t];
    return a;
}
static inline VD vd_sub(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] - b.v[t];
    return a;
}
static inline VD vd_mul(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] * b.v[t];
    return a;
}
static inline VD vd_div(VD a, VD b) {
    for (int t = 0; t < 4; ++t) a.v[t] = a.v[t] / b.v[t];
    return a;
}

#include "double_bits.h"

// Sign bits cleared, and sign bits flipped where `s` has them: bit operations
// on the representation, never a floating-point operation.
static inline VD vd_abs(VD a) {
    for (int t = 0; t < 4; ++t) a.v[t] = from_bits(bits_of(a.v[t]) & ~(uint64_t{1} << 63));
    return a;
}
static inline VD vd_xor(VD a, VD s) {
    for (int t = 0; t < 4; ++t) a.v[t] = from_bits(bits_of(a.v[t]) ^ bits_of(s.v[t]));
    return a;
}

// Four codes converted exactly to double.
static inline VD vd_from_codes(const int32_t* p) {
    return {{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
             static_cast<double>(p[3])}};
}

static inline VC vc_load(const int32_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
static inline VC vc_set1(int32_t x) { return {{x, x, x, x}}; }
// |a - b| in wrapping 32-bit arithmetic, converted exactly to double.
static inline VD vd_abs_diff(VC a, VC b) {
    VD r;
    for (int t = 0; t < 4; ++t) r.v[t] = static_cast<double>(wrap_abs(wrap_sub(a.v[t], b.v[t])));
    return r;
}

// Codes p[0..8): bit t of the result set where p[t] != 0; bits of *outside
// set where a code lies outside 0..2 (as unsigned values, so negatives too).
static inline uint32_t scan8(const int32_t* p, uint32_t* outside) {
    uint32_t nonzero = 0;
    for (int t = 0; t < 8; ++t) {
        nonzero |= static_cast<uint32_t>(p[t] != 0) << t;
        *outside |= static_cast<uint32_t>(static_cast<uint32_t>(p[t]) > 2u) << t;
    }
    return nonzero;
}

// Rows a, b, c, d of a 4x4 block become its columns.
static inline void vd_transpose(VD& a, VD& b, VD& c, VD& d) {
    VD* rows[4] = {&a, &b, &c, &d};
    double m[4][4];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) m[r][t] = rows[r]->v[t];
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) rows[r]->v[t] = m[t][r];
}
