// The last pass of a tile: the library's values from the pairs' counts (or,
// weighted, sums), stored at (i, j), then copied to (j, i) in 4 x 4 blocks.
// Body header (isa.h), after the copy's lanes header.
//
// IBS: the library adds its terms 2 - |d| as doubles; they are integers and
// the sum stays below 2^53, so it is exactly T = 2M - D, and its last two
// steps are s * 0.5 and s / M: here the same two operations on the same
// double (M per pair under pairwise handling). Weighted: 1 - (s * 0.5) / t,
// the library's last three steps on its own sums. Interaction: the exact
// integer 1 + S + (S^2 - Q) / 2, converted once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"
#include "packed_block.h"
#include "tile_counts.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace packed_parts {

using packed::FinishArgs;

TALVO_INLINE double* cell(const FinishArgs& f, int64_t i, int64_t j) {
    return f.kernel + static_cast<size_t>(i) * static_cast<size_t>(f.n) + static_cast<size_t>(j);
}

TALVO_INLINE uint64_t word_at(const double* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// IBS values of row i, columns [j0, j1).
TALVO_TARGET void ibs_values(const FinishArgs& f, int64_t i, int64_t j0, int64_t j1) {
    const double half = 0.5;
    double* row = cell(f, i, 0);
    int64_t j = j0;
    const VW low32 = vw_set1(0xffffffffULL);
    const VW used = vw_set1(f.markers);
    for (; j + 4 <= j1 && f.counted; j += 4) {
        const VW w = load_words(row + j);
        const VW distance = vw_and(w, low32);
        const VW markers = f.pairwise ? vw_shr<32>(w) : used;
        const VD t = vd_from_u32(vc_low_halves(vw_sub(vw_shl<1>(markers), distance)));
        const VD m = vd_from_u32(vc_low_halves(markers));
        vd_store(row + j, vd_div(vd_mul(t, vd_set1(half)), m));
    }
    for (; j < j1; ++j) {
        const uint64_t w = f.counted ? word_at(row + j) : 0;
        const uint64_t distance = w & 0xffffffffu;
        const uint64_t markers = f.pairwise ? w >> 32 : f.markers;
        double v = static_cast<double>(2 * markers - distance);
        v = v * half;
        row[j] = v / static_cast<double>(markers);
    }
}

// Weighted values of row i, columns [j0, j1): s at (i, j), t at (j, i).
TALVO_TARGET void weighted_values(const FinishArgs& f, int64_t i, int64_t j0, int64_t j1) {
    const double half = 0.5, one = 1.0;
    double* row = cell(f, i, 0);
    int64_t j = j0;
    for (; j + 4 <= j1 && f.counted; j += 4) {
        double t[4];
        for (int q = 0; q < 4; ++q) t[q] = f.pairwise ? *cell(f, j + q, i) : f.total;
        const VD s = vd_div(vd_mul(vd_load(row + j), vd_set1(half)), vd_load(t));
        vd_store(row + j, vd_sub(vd_set1(one), s));
    }
    for (; j < j1; ++j) {
        double s = f.counted ? row[j] : 0.0;
        const double t = f.pairwise ? (f.counted ? *cell(f, j, i) : 0.0) : f.total;
        s = s * half;
        s = s / t;
        row[j] = one - s;
    }
}

// Interaction values of row i, columns [j0, j1).
TALVO_TARGET void interaction_values(const FinishArgs& f, int64_t i, int64_t j0, int64_t j1) {
    double* row = cell(f, i, 0);
    for (int64_t j = j0; j < j1; ++j) {
        const uint64_t w = f.counted ? word_at(row + j) : 0;
        const uint64_t s = w & 0xffffffffu, q = w >> 32;
        row[j] = static_cast<double>(1 + s + (s * s - q) / 2);
    }
}

// (i, j) copied to (j, i) for the tile's pairs: whole 4 x 4 blocks off the
// diagonal by transposes, the rest one by one.
TALVO_TARGET void mirror_tile(const FinishArgs& f, const packed::PairTile& tile) {
    const bool diagonal = tile.r0 == tile.c0;
    for (int64_t i0 = tile.r0; i0 < tile.r1; i0 += 4) {
        for (int64_t j0 = tile.c0; j0 < tile.c1; j0 += 4) {
            if (diagonal && j0 + 3 < i0) continue;  // wholly below the diagonal
            const bool whole = i0 + 4 <= tile.r1 && j0 + 4 <= tile.c1 && !(diagonal && j0 <= i0 + 3);
            if (whole) {
                VD a = vd_load(cell(f, i0, j0)), b = vd_load(cell(f, i0 + 1, j0));
                VD c = vd_load(cell(f, i0 + 2, j0)), d = vd_load(cell(f, i0 + 3, j0));
                vd_transpose(a, b, c, d);
                vd_store(cell(f, j0, i0), a);
                vd_store(cell(f, j0 + 1, i0), b);
                vd_store(cell(f, j0 + 2, i0), c);
                vd_store(cell(f, j0 + 3, i0), d);
                continue;
            }
            for (int64_t i = i0; i < i0 + 4 && i < tile.r1; ++i)
                for (int64_t j = j0; j < j0 + 4 && j < tile.c1; ++j)
                    if (j > i) *cell(f, j, i) = *cell(f, i, j);
        }
    }
}

}  // namespace packed_parts
}  // namespace

// kind: 0 IBS, 1 weighted IBS, 2 interaction (whose diagonal is a pair).
TALVO_TARGET void packed_finish_tile(const packed::FinishArgs& f, const packed::PairTile& tile, int kind) {
    using namespace packed_parts;
    const bool diagonal = tile.r0 == tile.c0;
    for (int64_t i = tile.r0; i < tile.r1; ++i) {
        const int64_t j0 = !diagonal ? tile.c0 : kind == 2 ? i : i + 1;
        if (kind == 0) ibs_values(f, i, j0, tile.c1);
        if (kind == 1) weighted_values(f, i, j0, tile.c1);
        if (kind == 2) interaction_values(f, i, j0, tile.c1);
    }
    // The weighted totals t sit where the mirror writes: every value of the
    // tile is formed first.
    mirror_tile(f, tile);
    if (diagonal && kind != 2) {
        const double half = 0.5, one = 1.0;
        for (int64_t i = tile.r0; i < tile.r1; ++i) {
            if (!f.pairwise || f.called[i] != 0) {
                *cell(f, i, i) = 1.0;
                continue;
            }
            // An individual without a call is a pair without a marker
            // called in both: its value by the same steps, (0 x 0.5) / 0
            // (weighted: 1 - that), on a zero known only at run time, so
            // that it is the hardware's NaN, as off the diagonal.
            const double none = static_cast<double>(f.called[i]);
            const double v = (none * half) / none;
            *cell(f, i, i) = kind == 1 ? one - v : v;
        }
    }
}

}  // namespace TALVO_ISA
}  // namespace talvo
