// The one tile loop of the fast paths: how they walk the tiles of pairs, and
// the markers of each tile chunk by chunk. Body header (isa.h).
//
// walk_tiles_one_chunk: all markers in one chunk. The row individuals of a
// band of tiles are packed once (groups of four, bitplanes.h), then each
// tile of the band, from the diagonal one on, packs its column individuals
// and is stored; the writer asks the values as it stores them.
//
// walk_tiles_chunked: more markers. A sweep takes the tiles of one band of
// row individuals against the column individuals from the diagonal on; its
// column tiles go alternately forwards and backwards, so that the rows one
// sweep read last, still in the caches, are the first the next one needs.
// Each tile is counted chunk by chunk (the counter keeps the sums of one
// tile), then stored. While a tile counts one chunk of markers, the codes of
// its next chunk are asked for, a few lines at a time (ChunkPrefetch).
#pragma once
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../../core/marker_chunks.h"
#include "../isa.h"
#include "bitplanes.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

TALVO_INLINE int least(int a, int b) { return a < b ? a : b; }

// First column of column tile t of `tiles` in the sweep from row i0: the
// diagonal tile first, then the others in this sweep's direction.
TALVO_INLINE int32_t column_tile(int32_t i0, int tile, int t, int tiles, int sweep) {
    return i0 + tile * (sweep % 2 == 0 || t == 0 ? t : tiles - t);
}

// The lines of a tile's next chunk, asked for a few at a time while this one
// is counted (a burst would overrun the outstanding misses and be dropped),
// so that packing the next chunk finds its codes in the cache.
struct ChunkPrefetch {
    const KernelCall* call;
    int32_t first[2];  // first row and first column individual
    int count[2];      // how many (columns: 0 on the diagonal, or none at all)
    int32_t k0;        // the chunk to fetch
    int lines;         // its lines per row
    int per_step;      // lines per step
    int side = 0, row = 0, line = 0;  // the next line to ask for

    // The chunk of `markers` markers from k0 (none when 0), over `steps`
    // steps of the count.
    TALVO_TARGET ChunkPrefetch(const KernelCall& c, int32_t i0, int ri, int32_t j0, int rj, int32_t from,
                               int markers, int steps)
        : call(&c), first{i0, j0}, count{markers ? ri : 0, markers ? rj : 0}, k0(from),
          lines((markers + 15) / 16), per_step(((count[0] + count[1]) * lines + steps - 1) / (steps > 0 ? steps : 1)) {}

    TALVO_INLINE void some(int how_many) {
#if TALVO_ISA_AVX2
        for (; how_many > 0 && side < 2; --how_many) {
            if (row >= count[side]) {
                ++side, row = 0;
                continue;
            }
            _mm_prefetch(reinterpret_cast<const char*>(call->row(first[side] + row) + k0 + 16 * line), _MM_HINT_T0);
            if (++line == lines) line = 0, ++row;
        }
#else
        (void)how_many;
#endif
    }
    TALVO_INLINE void step() { some(per_step); }
    TALVO_INLINE void rest() { some(1 << 30); }
};

// Every tile of pairs of a call whose markers fit one chunk, stored by
// `writer` from `values`, whose `cols` the walk points at the packed column
// individuals of each tile (the row individuals themselves on the diagonal).
// rows and cols hold Tile individuals in `layout`, codes minus `base`.
template <int Tile, class Writer, class Values>
TALVO_TARGET void walk_tiles_one_chunk(const KernelCall& call, const GroupLayout& layout, int32_t base,
                                       uint64_t* rows, uint64_t* cols, Writer& writer, Values& values) {
    const int32_t n = call.n, m = call.m;
    for (int32_t i0 = 0; i0 < n; i0 += Tile) {
        const int ri = least(Tile, n - i0);
        pack_groups(call, layout, i0, ri, 0, m, base, rows);
        values.cols = rows;
        writer.tile(static_cast<size_t>(i0), static_cast<size_t>(i0), ri, ri, values);
        values.cols = cols;
        for (int32_t j0 = i0 + Tile; j0 < n; j0 += Tile) {
            const int rj = least(Tile, n - j0);
            pack_groups(call, layout, j0, rj, 0, m, base, cols);
            writer.tile(static_cast<size_t>(i0), static_cast<size_t>(j0), ri, rj, values);
        }
    }
    writer.finish();
}

// One tile of pairs and one chunk of markers, as the counter sees it.
struct TileChunk {
    int32_t i0, j0;  // first row and first column individual
    int ri, rj;      // rows and columns of the tile
    bool diagonal;   // j0 == i0: the pairs of the tile's individuals among themselves
    int32_t k0;      // the chunk: markers k0 .. k0 + kc - 1
    int kc;
    bool first;      // the tile's first chunk: its sums start here
    int next;        // markers in the tile's next chunk (0 for the last)
};

// Every tile of pairs of the call, in sweeps, counted chunk by chunk of
// Chunk markers by `counter.count(const TileChunk&)`, then stored by
// `writer` from `values` (which read the counter's sums).
template <int Tile, int Chunk, class Counter, class Writer, class Values>
TALVO_TARGET void walk_tiles_chunked(const KernelCall& call, Counter& counter, Writer& writer,
                                     const Values& values) {
    const int32_t n = call.n, m = call.m;
    int sweep = 0;
    for (int32_t i0 = 0; i0 < n; i0 += Tile, ++sweep) {
        const int ri = least(Tile, n - i0);
        const int tiles = (n - i0 + Tile - 1) / Tile;
        for (int t = 0; t < tiles; ++t) {
            const int32_t j0 = column_tile(i0, Tile, t, tiles, sweep);
            const int rj = least(Tile, n - j0);
            for (int32_t k0 = 0, kc = 0; k0 < m; k0 += kc) {
                kc = chunk_size(k0, m, Chunk);
                const int next = k0 + kc < m ? chunk_size(k0 + kc, m, Chunk) : 0;
                counter.count(TileChunk{i0, j0, ri, rj, j0 == i0, k0, kc, k0 == 0, next});
            }
            writer.tile(static_cast<size_t>(i0), static_cast<size_t>(j0), ri, rj, values);
        }
    }
    writer.finish();
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
