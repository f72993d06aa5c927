// What the count bodies share. Body header (isa.h), after the copy's lanes
// header.
#pragma once
#include <cstdint>

#include "../isa.h"
#include "packed_block.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace packed_parts {

// The tile's outputs zeroed over its whole groups of columns.
TALVO_INLINE void zero_tile(const packed::PairTile& tile, uint32_t* a, uint32_t* b) {
    const int64_t width = (tile.c1 - tile.c0 + 3) / 4 * 4;
    for (int64_t r = 0; r < tile.r1 - tile.r0; ++r)
        for (int64_t c = 0; c < width; ++c) {
            a[r * packed::kTile + c] = 0;
            if (b != nullptr) b[r * packed::kTile + c] = 0;
        }
}

// The first group of columns [4g, 4g + 4) of the tile that holds a column
// after row i (or at it, with the diagonal).
TALVO_INLINE int64_t first_group(const packed::PairTile& tile, int64_t i, bool diagonal) {
    int64_t g = tile.c0 / 4;
    while (4 * g < tile.c1 && 4 * g + 3 < i + (diagonal ? 0 : 1)) ++g;
    return g;
}

// Adds the four lanes of counts to out[0..4).
TALVO_INLINE void add4(uint32_t* out, VW counts) {
    uint64_t v[4];
    vw_store(v, counts);
    for (int t = 0; t < 4; ++t) out[t] += static_cast<uint32_t>(v[t]);
}

}  // namespace packed_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
