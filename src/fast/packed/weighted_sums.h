// Weighted IBS sums of a tile of pairs from a block's code bytes. Body
// header (isa.h), after the copy's lanes header.
//
// The library's steps add, for each pair and marker in marker order,
// (double)|z_i - z_j| * w_k to the pair's sum s. Each lane of a vector here
// is one pair, and each of its additions is that same operation on the same
// values in the same order: the term comes from a table, built per group of
// four column individuals and marker, holding for every row code c the
// literal product (double)|c - z_j| * w_k. A step is one table load (picked
// by the row's code) and the one addition.
//
// Pair by pair (missing calls handled per pair), a second sum t gathers
// w_k over the markers called in both, and a missing call on either side
// takes the term +0.0 for both sums. Weights are finite and >= 0, so every
// sum is >= +0.0 and adding +0.0 leaves it exactly as it was: the same bits
// as leaving the marker out. Unused markers have weight 0 and add +0.0 too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"
#include "packed_block.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace packed_parts {

using packed::CodeBlock;
using packed::PairTile;

constexpr int kTableMarkers = 32;  // markers per table
constexpr int kCodes = 4;          // row codes 0, 1, 2 and missing

// Terms of one group at kTableMarkers markers: term[k][c] holds four lanes.
struct GroupTable {
    double s[kTableMarkers][kCodes][4];
    double t[kTableMarkers][kCodes][4];
};

// The table of one group of four columns at markers [k0, k0 + kc). Each
// term is the literal product (double)|c - z_j| * w_k: |c - z_j| formed in
// doubles is exact, as is the conversion. Lane j takes w_k * 1.0 (w_k
// itself) where its call is there and w_k * 0.0 (+0.0, w_k being finite and
// >= 0) where it is missing, so that a missing column gives the term +0.0
// however large w_k is; the row code 3 (missing) has +0.0 everywhere.
TALVO_TARGET void build_table(const CodeBlock& codes, const double* weights, int64_t j0, int32_t k0, int32_t kc,
                              bool pairwise, GroupTable* table) {
    const uint8_t* z[4];
    for (int q = 0; q < 4; ++q) z[q] = codes.codes + static_cast<size_t>(j0 + q) * static_cast<size_t>(codes.stride) + k0;
    const VD zero = vd_zero();
    for (int k = 0; k < kc; ++k) {
        int32_t zc[4], called[4];
        for (int q = 0; q < 4; ++q) {
            zc[q] = z[q][k];
            called[q] = zc[q] != packed::kMissingCode;
        }
        const VD zj = vd_from_codes(zc);
        const VD w = vd_mul(vd_set1(weights[k0 + k]), vd_from_codes(called));
        for (int c = 0; c < 3; ++c) {
            vd_store(table->s[k][c], vd_mul(vd_abs(vd_sub(vd_set1(static_cast<double>(c)), zj)), w));
            if (pairwise) vd_store(table->t[k][c], w);
        }
        vd_store(table->s[k][packed::kMissingCode], zero);
        if (pairwise) vd_store(table->t[k][packed::kMissingCode], zero);
    }
}

// Rows r[0..R) against groups at column offsets cols[0..G) of the tile's
// sums, over the table's kc markers.
template <int R, int G, bool Pairwise>
TALVO_INLINE void sum_block(const uint8_t* const* rows, const GroupTable* const* tables, int kc, double* const* s,
                            double* const* t) {
    VD sa[R][G], ta[R][G];
    for (int r = 0; r < R; ++r)
        for (int g = 0; g < G; ++g) {
            sa[r][g] = vd_load(s[r * G + g]);
            if (Pairwise) ta[r][g] = vd_load(t[r * G + g]);
        }
    for (int k = 0; k < kc; ++k) {
        for (int r = 0; r < R; ++r) {
            const int c = rows[r][k];
            for (int g = 0; g < G; ++g) {
                sa[r][g] = vd_add(sa[r][g], vd_load(tables[g]->s[k][c]));
                if (Pairwise) ta[r][g] = vd_add(ta[r][g], vd_load(tables[g]->t[k][c]));
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int g = 0; g < G; ++g) {
            vd_store(s[r * G + g], sa[r][g]);
            if (Pairwise) vd_store(t[r * G + g], ta[r][g]);
        }
}

template <bool Pairwise>
TALVO_TARGET void weighted_tile(const CodeBlock& codes, const double* weights, const PairTile& tile, double* s,
                                double* t, GroupTable* tables) {
    constexpr int R = Pairwise ? 2 : 4;  // rows per register block (times two groups)
    const int64_t g_first = tile.c0 / 4, g_end = (tile.c1 + 3) / 4;
    const int64_t rows = tile.r1 - tile.r0;
    for (int32_t k0 = 0; k0 < codes.markers; k0 += kTableMarkers) {
        const int kc = codes.markers - k0 < kTableMarkers ? codes.markers - k0 : kTableMarkers;
        for (int64_t g = g_first; g < g_end; ++g)
            build_table(codes, weights, 4 * g, k0, kc, Pairwise, &tables[g - g_first]);
        for (int64_t a = 0; a < rows; a += R) {
            const int nr = rows - a < R ? static_cast<int>(rows - a) : R;
            const int64_t i = tile.r0 + a;
            int64_t g = g_first;
            while (g < g_end && 4 * g + 3 <= i) ++g;  // the first group holding a column after row i
            const uint8_t* rc[R];
            for (int r = 0; r < R; ++r)
                rc[r] = codes.codes + static_cast<size_t>(i + (r < nr ? r : 0)) * static_cast<size_t>(codes.stride) + k0;
            for (; g < g_end; g += 2) {
                const int ng = g + 1 < g_end ? 2 : 1;
                const GroupTable* tb[2] = {&tables[g - g_first], &tables[g - g_first + ng - 1]};
                double* sp[R * 2];
                double* tp[R * 2];
                for (int r = 0; r < R; ++r)
                    for (int e = 0; e < 2; ++e) {
                        const size_t at = static_cast<size_t>((a + r) * packed::kTile + 4 * (g + e) - tile.c0);
                        sp[r * 2 + e] = s + at;
                        tp[r * 2 + e] = t + at;
                    }
                if (nr == R && ng == 2) {
                    sum_block<R, 2, Pairwise>(rc, tb, kc, sp, tp);
                    continue;
                }
                for (int r = 0; r < nr; ++r)
                    for (int e = 0; e < ng; ++e) sum_block<1, 1, Pairwise>(&rc[r], &tb[e], kc, &sp[r * 2 + e], &tp[r * 2 + e]);
            }
        }
    }
}

}  // namespace packed_parts
}  // namespace

// s (and t, pairwise): kTile x kTile sums of the tile's pairs, carried on
// from the earlier blocks; `tables` has room for kTile / 4 groups.
TALVO_TARGET void packed_weighted_sums(const packed::CodeBlock& codes, const double* weights, const packed::PairTile& tile,
                                       bool pairwise, double* s, double* t, void* tables) {
    auto* tb = static_cast<packed_parts::GroupTable*>(tables);
    if (pairwise)
        packed_parts::weighted_tile<true>(codes, weights, tile, s, t, tb);
    else
        packed_parts::weighted_tile<false>(codes, weights, tile, s, t, tb);
}

}  // namespace TALVO_ISA
}  // namespace talvo
