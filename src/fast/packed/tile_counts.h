// What the count bodies share. Body header (isa.h), after the copy's lanes
// header.
#pragma once
#include <cstdint>
#include <cstring>

#include "../isa.h"
#include "packed_block.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace packed_parts {

// The first group of columns [4g, 4g + 4) of the tile that holds a column
// after row i (or at it, with the diagonal).
TALVO_INLINE int64_t first_group(const packed::PairTile& tile, int64_t i, bool diagonal) {
    int64_t g = tile.c0 / 4;
    while (4 * g < tile.c1 && 4 * g + 3 < i + (diagonal ? 0 : 1)) ++g;
    return g;
}

// Words of the kernel matrix (memory that holds doubles).
TALVO_INLINE VW load_words(const double* p) { return vw_load_any(p); }
TALVO_INLINE void store_words(double* p, VW v) { vw_store_any(p, v); }

// Adds low + (high << 32), four pairs, to the words of pairs (i, j .. j + 3),
// or stores it (first); only the columns below n exist.
TALVO_INLINE void add_pair_words(const packed::PairWords& out, int64_t i, int64_t j, VW low, VW high, bool first) {
    const VW v = vw_add(low, vw_shl<32>(high));
    double* p = out.kernel + static_cast<size_t>(i) * static_cast<size_t>(out.n) + static_cast<size_t>(j);
    if (j + 4 <= out.n) {
        store_words(p, first ? v : vw_add(load_words(p), v));
        return;
    }
    uint64_t add[4];
    vw_store(add, v);
    for (int64_t t = 0; j + t < out.n; ++t) {
        uint64_t w = 0;
        if (!first) std::memcpy(&w, p + t, sizeof w);
        w += add[t];
        std::memcpy(p + t, &w, sizeof w);
    }
}

}  // namespace packed_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
