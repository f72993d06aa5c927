// The weighted IBS fast path: one row i against a run of a block's lanes
// for one chunk of markers. Body header (isa.h), included by body.h.
//
// The row's sums live in the kernel matrix at the pairs' own elements
// (i, j), j > i: loaded at the start of a chunk (zero at the first), kept in
// registers while the chunk's markers are added in order, stored at its
// end, and at the last chunk finished into the pair values instead. Each
// lane adds its pair's terms in marker order, one addition per marker, so
// every sum sees exactly the literal steps' operations.
//
// A run's last vector may be partial (the block's last lanes): it is loaded
// with its missing lanes repeating the last one, whose pad lanes in the
// table and codes repeat the last individual too, so that those lanes
// compute an existing pair's very operations; only the lanes of the run
// are stored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/wrapping.h"
#include "../isa.h"
#include "lane_terms.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

// v = 1 - (s * 0.5) / total on every lane, each lane the literal three steps.
struct Finals {
    VR half, total, one;
    VD half4, total4, one4;  // the same for the four lanes of the products path
};

TALVO_INLINE VR finish(VR s, const Finals& f) { return vr_sub(f.one, vr_div(vr_mul(s, f.half), f.total)); }
TALVO_INLINE VD finish4(VD s, const Finals& f) { return vd_sub(f.one4, vd_div(vd_mul(s, f.half4), f.total4)); }

// Where a row's run of sums is, and what this chunk does with it.
struct RowRun {
    double* sums;  // the sum of the run's first lane, in the kernel matrix
    int count;     // lanes in the run
    bool first;    // the sums start at +0.0 here
    bool last;     // the chunk ends the sums: store the pair values
};

// A row's codes at a chunk, read once: where each marker's terms start in
// the table (in bytes from the run's first lane: the code picks one of the
// marker's three rows), which markers have a code other than 0, and
// whether every code lies in 0..2 (only then are the offsets used). It may
// be kept in the kernel matrix's memory (StoredCodes).
template <int kMarkers>
struct __attribute__((may_alias)) RowCodes {
    int32_t offset[kMarkers];
    uint64_t nonzero;  // filled only when asked for
    bool inside;
};

// A row's codes kept in the kernel matrix, in the row's own elements before
// its diagonal, from this row on (the rows before have too few).
template <int kMarkers>
using StoredCodes = RowCodes<kMarkers>;
template <int kMarkers>
constexpr int32_t kStoredFrom = static_cast<int32_t>((sizeof(RowCodes<kMarkers>) + sizeof(double) - 1) / sizeof(double));

constexpr int log2_of(int x) { return x <= 1 ? 0 : 1 + log2_of(x / 2); }

// A table row is kLanes + kRowLanes doubles, both powers of two: a code's
// offset is two shifts and an addition.
template <int kLanes, int kMarkers>
TALVO_INLINE void read_row_codes(RowCodes<kMarkers>& rc, const int32_t* z, int kc, bool with_nonzero) {
    constexpr int kDouble = static_cast<int>(sizeof(double));
    constexpr int kRowBytes = kDouble * LaneTerms<kLanes, kMarkers>::kStride;
    constexpr int kHighShift = log2_of(kDouble * kLanes), kLowShift = log2_of(kDouble * kRowLanes);
    static_assert(kRowBytes == (1 << kHighShift) + (1 << kLowShift), "a table row of two powers of two");
    constexpr int kMarkerBytes = kRowCodes * kRowBytes;
    alignas(32) int32_t first[8];
    for (int q = 0; q < 8; ++q) first[q] = q * kMarkerBytes;
    VC8 base = vc8_load(first);
    const VC8 step = vc8_set1(8 * kMarkerBytes);
    VC8 high = vc8_set1(0);
    uint64_t nonzero = 0;
    int k = 0;
    for (; k + 8 <= kc; k += 8) {
        const VC8 c = vc8_load(z + k);
        high = vc8_max_u32(high, c);
        vc8_store(rc.offset + k, vc8_add(base, vc8_add(vc8_shl<kHighShift>(c), vc8_shl<kLowShift>(c))));
        if (with_nonzero) nonzero |= static_cast<uint64_t>(vc8_mask_nonzero(c)) << k;
        base = vc8_add(base, step);
    }
    uint32_t above = vc8_mask_above_u32(high, 2);
    for (; k < kc; ++k) {
        // (wrapping: the offsets of codes outside 0..2 are never used)
        rc.offset[k] = to_signed(static_cast<uint32_t>(k * kMarkerBytes) + static_cast<uint32_t>(z[k]) * kRowBytes);
        nonzero |= static_cast<uint64_t>(z[k] != 0) << k;
        above |= static_cast<uint32_t>(static_cast<uint32_t>(z[k]) > 2u);
    }
    rc.nonzero = nonzero;
    rc.inside = above == 0;
}

#define TALVO_UNROLL _Pragma("GCC unroll 16")

// A run's vectors of W lanes (VR or VD), its last one partial when the run
// is not a multiple of W: loaded with its missing lanes repeating the run's
// last lane, stored only within the run.
template <class V, int W, int NV>
struct RunVectors {
    V v[NV];

    TALVO_INLINE static V load(const double* p) {
        if constexpr (W == kRowLanes) return vr_load(p); else return vd_load(p);
    }
    TALVO_INLINE static void store(double* p, V a) {
        if constexpr (W == kRowLanes) vr_store(p, a); else vd_store(p, a);
    }

    TALVO_INLINE void zero() {
        TALVO_UNROLL for (int q = 0; q < NV; ++q) {
            if constexpr (W == kRowLanes) v[q] = vr_zero(); else v[q] = vd_zero();
        }
    }

    TALVO_INLINE void load_run(const RowRun& run) {
        if (run.first) return zero();
        TALVO_UNROLL for (int q = 0; q + 1 < NV; ++q) v[q] = load(run.sums + W * q);
        const int tail = run.count - W * (NV - 1);
        double* last = run.sums + W * (NV - 1);
        if (tail == W) {
            v[NV - 1] = load(last);
        } else {
            alignas(64) double lanes[W];
            for (int q = 0; q < W; ++q) lanes[q] = last[q < tail ? q : tail - 1];
            v[NV - 1] = load(lanes);
        }
    }

    TALVO_INLINE void store_run(const RowRun& run, const Finals& f) {
        if (run.last) {
            TALVO_UNROLL for (int q = 0; q < NV; ++q) {
                if constexpr (W == kRowLanes) v[q] = finish(v[q], f); else v[q] = finish4(v[q], f);
            }
        }
        TALVO_UNROLL for (int q = 0; q + 1 < NV; ++q) store(run.sums + W * q, v[q]);
        const int tail = run.count - W * (NV - 1);
        double* last = run.sums + W * (NV - 1);
        if (tail == W) {
            store(last, v[NV - 1]);
        } else {
            alignas(64) double lanes[W];
            store(lanes, v[NV - 1]);
            for (int q = 0; q < tail; ++q) last[q] = lanes[q];
        }
    }

    // Adds the table row at `lanes + offset`.
    TALVO_INLINE void add_terms(const char* lanes, int32_t offset) {
        const double* t = reinterpret_cast<const double*>(lanes + offset);
        TALVO_UNROLL for (int q = 0; q < NV; ++q) v[q] = vr_add(v[q], vr_load(t + kRowLanes * q));
    }
};

template <int NV>
using RowSums = RunVectors<VR, kRowLanes, NV>;

// Table terms: s += table[k][z_i(k)][lanes] at every marker k of the chunk
// or, when `sparse`, at the markers of `markers` (bit k set) only, in
// order. Only markers where some term may be other than +-0.0 need a step:
// adding +-0.0 to a sum that is never -0.0 changes nothing and raises
// nothing.
template <int NV>
TALVO_NOINLINE void table_row(const RowRun& run, const char* lanes, const int32_t* offset, int kc, bool sparse,
                              uint64_t markers, const Finals& f) {
    RowSums<NV> acc;
    acc.load_run(run);
    if (!sparse) {
        _Pragma("GCC unroll 4") for (int k = 0; k < kc; ++k) acc.add_terms(lanes, offset[k]);
    } else {
        for (; markers != 0; markers &= markers - 1) acc.add_terms(lanes, offset[__builtin_ctzll(markers)]);
    }
    acc.store_run(run, f);
}

// RB rows with the same lanes: more sums in flight, one loop for all; every
// marker, or when `sparse` those of `markers` (where some of the rows or
// lanes has a code other than 0).
template <int RB, int NV>
TALVO_NOINLINE void table_rows(const RowRun* runs, const char* lanes, const int32_t* const* offsets, int kc,
                               bool sparse, uint64_t markers, const Finals& f) {
    RowSums<NV> acc[RB];
    TALVO_UNROLL for (int r = 0; r < RB; ++r) acc[r].load_run(runs[r]);
    if (!sparse) {
        _Pragma("GCC unroll 2") for (int k = 0; k < kc; ++k) {
            TALVO_UNROLL for (int r = 0; r < RB; ++r) acc[r].add_terms(lanes, offsets[r][k]);
        }
    } else {
        for (; markers != 0; markers &= markers - 1) {
            const int k = __builtin_ctzll(markers);
            TALVO_UNROLL for (int r = 0; r < RB; ++r) acc[r].add_terms(lanes, offsets[r][k]);
        }
    }
    TALVO_UNROLL for (int r = 0; r < RB; ++r) acc[r].store_run(runs[r], f);
}

// Any codes and weights: s += (double) wrap_abs(z_i - z_j) * w at every
// marker, the literal product itself, four lanes a vector.
template <int NV, int kStride>
TALVO_NOINLINE void product_row(const RowRun& run, const int32_t* lane_codes, const int32_t* z, const double* w,
                                int kc, const Finals& f) {
    RunVectors<VD, 4, NV> acc;
    acc.load_run(run);
    for (int k = 0; k < kc; ++k) {
        const VD wk = vd_set1(w[k]);
        const VC zi = vc_set1(z[k]);
        const int32_t* zj = lane_codes + static_cast<ptrdiff_t>(k) * kStride;
        TALVO_UNROLL for (int q = 0; q < NV; ++q)
            acc.v[q] = vd_add(acc.v[q], vd_mul(vd_abs_diff(zi, vc_load(zj + 4 * q)), wk));
    }
    acc.store_run(run, f);
}

}  // namespace weighted_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
