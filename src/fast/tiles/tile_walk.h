// The one tile loop of the fast paths: how they walk the tiles of pairs, and
// the markers of each tile chunk by chunk. Body header (isa.h).
//
// walk_tiles_one_chunk: all markers in one chunk. The row individuals of a
// band of tiles are packed once (groups of four, bitplanes.h), then each
// tile of the band, from the diagonal one on, packs its column individuals
// and is stored; the writer asks the values as it stores them. Where the
// kernel matrix allows (tile_grid.h), every individual is instead packed
// once, into the matrix's first rows, and the tiles copy their individuals
// from there. The first tile may be narrower, so that the others begin on
// whole lines of the kernel matrix.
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
#include "tile_grid.h"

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
        for (; how_many > 0 && side < 2; --how_many) {
            if (row >= count[side]) {
                ++side, row = 0;
                continue;
            }
            prefetch_l1(call->row(first[side] + row) + k0 + 16 * line);
            if (++line == lines) line = 0, ++row;
        }
    }
    TALVO_INLINE void step() { some(per_step); }
    TALVO_INLINE void rest() { some(1 << 30); }
};

// Individuals first .. first + count - 1 from the planes in the kernel
// matrix's head (tile_grid.h) into groups of four, as pack_groups leaves
// them; the members missing from a last, partial group are zero.
TALVO_TARGET void copy_groups(const double* kernel, size_t n, const GroupLayout& layout, int32_t first, int count,
                              uint64_t* out) {
    typedef uint64_t __attribute__((may_alias)) alias_u64;
    const alias_u64* head = reinterpret_cast<const alias_u64*>(kernel);
    const int strings = layout.planes * layout.words;
    const int padded = (count + 3) / 4 * 4;
    for (int r = 0; r < padded; ++r) {
        uint64_t* g = out + (r / 4) * layout.group_words() + r % 4;
        const alias_u64* from = head + static_cast<size_t>(first) + static_cast<size_t>(r);
        for (int e = 0; e < strings; ++e) g[4 * e] = r < count ? from[static_cast<size_t>(e) * n] : 0;
    }
}

// Every tile of pairs of a call whose markers fit one chunk, stored by
// `writer` from `values`, whose `cols` the walk points at the packed column
// individuals of each tile (the row individuals themselves on the diagonal).
// rows and cols hold Tile individuals in `layout`, codes minus `base`.
//
// With planes_in_matrix, every individual is packed once into the matrix's
// first rows, and each tile copies its individuals from there. The bands
// then go from the last to the first: only the first band's tiles store
// into those rows, each over the planes of its own column individuals (and,
// on the diagonal, of its rows), which it has copied before it stores.
// Returns whether the planes went into the matrix.
template <int Tile, class Writer, class Values>
TALVO_TARGET bool walk_tiles_one_chunk(const KernelCall& call, const GroupLayout& layout, int32_t base,
                                       uint64_t* rows, uint64_t* cols, Writer& writer, Values& values) {
    const int32_t n = call.n, m = call.m;
    const size_t un = static_cast<size_t>(n);
    const int first = first_tile_width(call.kernel, n, Tile);
    const bool in_matrix = planes_in_matrix(call.kernel, n, layout.planes * layout.words, first);
    if (in_matrix) {
        uint64_t* head = reinterpret_cast<uint64_t*>(call.kernel);
        const int stride = layout.planes * n;
        for (int32_t t = 0; t < n; ++t)
            pack_planes(call.row(t), m, base, layout.planes == 3, head + t, n, stride);
    }
    // Bands in order, or from the last one down.
    int32_t last = 0;
    while (next_tile(last, first, Tile) < n) last = next_tile(last, first, Tile);
    for (int32_t i0 = in_matrix ? last : 0;;) {
        const int ri = static_cast<int>(least(next_tile(i0, first, Tile), n) - i0);
        if (in_matrix)
            copy_groups(call.kernel, un, layout, i0, ri, rows);
        else
            pack_groups(call, layout, i0, ri, 0, m, base, rows);
        values.cols = rows;
        writer.tile(static_cast<size_t>(i0), static_cast<size_t>(i0), ri, ri, values);
        values.cols = cols;
        for (int32_t j0 = next_tile(i0, first, Tile); j0 < n; j0 = next_tile(j0, first, Tile)) {
            const int rj = static_cast<int>(least(next_tile(j0, first, Tile), n) - j0);
            if (in_matrix)
                copy_groups(call.kernel, un, layout, j0, rj, cols);
            else
                pack_groups(call, layout, j0, rj, 0, m, base, cols);
            writer.tile(static_cast<size_t>(i0), static_cast<size_t>(j0), ri, rj, values);
        }
        if (in_matrix ? i0 == 0 : i0 == last) break;
        i0 = in_matrix ? (i0 == first ? 0 : i0 - Tile) : next_tile(i0, first, Tile);
    }
    writer.finish();
    return in_matrix;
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
