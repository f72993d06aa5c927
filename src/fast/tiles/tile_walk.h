// How the chunked fast paths walk their tiles. Body header (isa.h).
//
// A sweep takes the tiles of one band of row individuals against the column
// individuals from the diagonal on; its column tiles go alternately forwards
// and backwards, so that the rows one sweep read last, still in the caches,
// are the first the next one needs. While a tile counts one chunk of
// markers, the codes of its next chunk are asked for, a few lines at a time.
#pragma once
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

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

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
