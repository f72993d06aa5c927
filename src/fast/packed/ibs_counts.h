// IBS counts of a tile of pairs from a block's planes. Body header (isa.h),
// after the copy's lanes header.
//
// Per pair and marker called in both, |c_i - c_j| = (x_i ^ x_j) + (y_i ^ y_j)
// (thermometer planes), so the block adds to pair (i, j)
//   distance = popcount((x_i ^ x_j) & b) + popcount((y_i ^ y_j) & b),
//   called   = popcount(b),   b = called_i & called_j,
// or, with two planes (no missing call handled pair by pair), the distance
// alone over every used marker (unused markers have x = y = 0 for all).
// Exact integers; the engine turns them into the library's value.
//
// A row individual's words are broadcast against a group of four column
// individuals, one pair per 64-bit lane, so the counts come out per pair
// with no sums across lanes; one row is taken against two groups at a time,
// sharing its broadcasts.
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

using packed::PairTile;
using packed::PlaneBlock;

// Bit counts of at most kChunkWords words per plane go into the byte
// counters of VBits: two planes a word, so at most 2 * kChunkWords additions.
static_assert(2 * packed::kChunkWords <= kBitCountSteps, "bit counts of a chunk would overflow");

struct PairCounts {
    VW distance, called;
};

// Row member qa of group ra against the four members of group g, over the
// chunk's `words` words.
template <int Planes>
TALVO_INLINE void count_row_groups(const uint64_t* ra, int qa, const uint64_t* g0, const uint64_t* g1, int words,
                                   PairCounts* out0, PairCounts* out1) {
    VBits d0 = vbits_zero(), d1 = d0, b0 = d0, b1 = d0;
    for (int w = 0; w < words; ++w) {
        const uint64_t* r = ra + w * Planes * 4 + qa;
        const VW xa = vw_set1(r[0]), ya = vw_set1(r[4]);
        const uint64_t* p0 = g0 + w * Planes * 4;
        const uint64_t* p1 = g1 + w * Planes * 4;
        if (Planes == 3) {
            const VW ca = vw_set1(r[8]);
            const VW m0 = vw_and(ca, vw_load(p0 + 8)), m1 = vw_and(ca, vw_load(p1 + 8));
            d0 = vbits_add(d0, vw_and(vw_xor(xa, vw_load(p0)), m0));
            d0 = vbits_add(d0, vw_and(vw_xor(ya, vw_load(p0 + 4)), m0));
            d1 = vbits_add(d1, vw_and(vw_xor(xa, vw_load(p1)), m1));
            d1 = vbits_add(d1, vw_and(vw_xor(ya, vw_load(p1 + 4)), m1));
            b0 = vbits_add(b0, m0);
            b1 = vbits_add(b1, m1);
        } else {
            d0 = vbits_add(d0, vw_xor(xa, vw_load(p0)));
            d0 = vbits_add(d0, vw_xor(ya, vw_load(p0 + 4)));
            d1 = vbits_add(d1, vw_xor(xa, vw_load(p1)));
            d1 = vbits_add(d1, vw_xor(ya, vw_load(p1 + 4)));
        }
    }
    out0->distance = vw_bit_counts(d0);
    out1->distance = vw_bit_counts(d1);
    if (Planes == 3) {
        out0->called = vw_bit_counts(b0);
        out1->called = vw_bit_counts(b1);
    }
}

template <int Planes>
TALVO_TARGET void ibs_tile_counts(const PlaneBlock& block, const PairTile& tile, const packed::PairWords& out) {
    const int64_t g_end = (tile.c1 + 3) / 4;
    const VW none = vw_zero();
    for (int32_t c = 0; c < block.chunks(); ++c) {
        const int words = block.chunk_words(c);
        const bool first = out.first && c == 0;
        for (int64_t i = tile.r0; i < tile.r1; ++i) {
            const uint64_t* ra = block.group(c, i / 4);
            const int qa = static_cast<int>(i % 4);
            for (int64_t g = first_group(tile, i, false); g < g_end; g += 2) {
                const int64_t h = g + 1 < g_end ? g + 1 : g;
                PairCounts p0, p1;
                count_row_groups<Planes>(ra, qa, block.group(c, g), block.group(c, h), words, &p0, &p1);
                add_pair_words(out, i, 4 * g, p0.distance, Planes == 3 ? p0.called : none, first);
                if (h != g) add_pair_words(out, i, 4 * h, p1.distance, Planes == 3 ? p1.called : none, first);
            }
        }
    }
}

}  // namespace packed_parts
}  // namespace

// The block's counts of the tile's pairs into their words: the distance
// (< 2^32: at most 2M) and, with three planes, the markers called in both
// (< 2^31).
TALVO_TARGET void packed_ibs_counts(const packed::PlaneBlock& block, const packed::PairTile& tile,
                                    const packed::PairWords& out) {
    if (block.planes == 3)
        packed_parts::ibs_tile_counts<3>(block, tile, out);
    else
        packed_parts::ibs_tile_counts<2>(block, tile, out);
}

}  // namespace TALVO_ISA
}  // namespace talvo
