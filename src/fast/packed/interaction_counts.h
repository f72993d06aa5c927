// Interaction counts of a tile of pairs from a block's planes. Body header
// (isa.h), after the copy's lanes header.
//
// With thermometer planes (x = [c >= 1], y = [c >= 2]) the product of two
// codes is d = xx + xy + 3 yy, where xx = x_i x_j, yy = y_i y_j and
// xy = x_i y_j ^ y_i x_j, and d^2 = xx + 3 xy + 15 yy (d is 0, 1, 2 or 4).
// So the block adds to pair (i, j)
//   S = XX + XY + 3 YY   and   Q = XX + 3 XY + 15 YY,
// the sums of d and of d^2, from the three bit counts XX, XY, YY. Missing
// calls and unused markers have x = y = 0: they add 0 to both, as a code 0
// does in the library's steps. The diagonal (i, i) is a pair like the
// others.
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

static_assert(packed::kChunkWords <= kBitCountSteps, "bit counts of a chunk would overflow");

struct ProductCounts {
    VW s, q;
};

// Row member qa of group ra against the four members of group g.
TALVO_INLINE ProductCounts count_products(const uint64_t* ra, int qa, const uint64_t* g, int words) {
    VBits xx = vbits_zero(), xy = xx, yy = xx;
    for (int w = 0; w < words; ++w) {
        const uint64_t* r = ra + w * 8 + qa;
        const uint64_t* p = g + w * 8;
        const VW xa = vw_set1(r[0]), ya = vw_set1(r[4]);
        const VW xb = vw_load(p), yb = vw_load(p + 4);
        xx = vbits_add(xx, vw_and(xa, xb));
        xy = vbits_add(xy, vw_xor(vw_and(xa, yb), vw_and(ya, xb)));
        yy = vbits_add(yy, vw_and(ya, yb));
    }
    const VW cxx = vw_bit_counts(xx), cxy = vw_bit_counts(xy), cyy = vw_bit_counts(yy);
    // S = XX + XY + 3 YY, Q = XX + 3 XY + 15 YY, as shifts and additions.
    const VW three_yy = vw_add(vw_shl<1>(cyy), cyy);
    const VW s = vw_add(vw_add(cxx, cxy), three_yy);
    const VW q = vw_add(vw_add(cxx, vw_add(vw_shl<1>(cxy), cxy)), vw_sub(vw_shl<4>(cyy), cyy));
    return {s, q};
}

}  // namespace packed_parts
}  // namespace

// The block's sums of the tile's pairs (j >= i) into their words: S and Q,
// each below 2^32 while M <= 2^25 (the most markers whose values are formed).
TALVO_TARGET void packed_interaction_counts(const packed::PlaneBlock& block, const packed::PairTile& tile,
                                            const packed::PairWords& out) {
    using namespace packed_parts;
    const int64_t g_end = (tile.c1 + 3) / 4;
    for (int32_t c = 0; c < block.chunks(); ++c) {
        const int words = block.chunk_words(c);
        const bool first = out.first && c == 0;
        for (int64_t i = tile.r0; i < tile.r1; ++i) {
            const uint64_t* ra = block.group(c, i / 4);
            const int qa = static_cast<int>(i % 4);
            for (int64_t g = first_group(tile, i, true); g < g_end; ++g) {
                const ProductCounts p = count_products(ra, qa, block.group(c, g), words);
                add_pair_words(out, i, 4 * g, p.s, p.q, first);
            }
        }
    }
}

}  // namespace TALVO_ISA
}  // namespace talvo
