// The weighted IBS fast path: a finished block's values, kept at the pairs'
// elements (i, j) with i < j, copied to their mirrored elements (j, i), and
// the block's diagonal (1.0 in the kernel matrix). Body header (isa.h), included by body.h.
//
// The block's column of values is read in bands of rows, four rows by four
// lanes turned in registers into a buffer that holds, for each lane, the
// band's values in a row; each lane's run then goes out along its row of
// the kernel matrix: streamed (whole lines non-temporal, tiles/tile_store.h)
// when the matrix is far larger than the caches, else stored ordinarily.
// The first band ends where the rows' runs start on a whole line (for every
// row when N is a multiple of 8), so that the later runs have no partial
// lines, which would be read before they are written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"
#include "../tiles/tile_store.h"
#include "lane_terms.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

// Where a block's column of values goes, and how.
struct Mirror {
    const PairRows& rows;
    bool streaming;
    double* lanes;  // kMirrorBand values for each lane of the block (space the table is not using)
    double diagonal;  // the value of a row with itself
    bool* streamed;   // set once a run went out streamed
};

constexpr int kMirrorBand = 64;

// dst[0, count) = src[0, count), streamed or not.
TALVO_INLINE void put_run(const Mirror& m, double* dst, const double* src, int count) {
    if (m.streaming) {
        *m.streamed = true;
        return stream_run(dst, src, count);
    }
    int c = 0;
    for (; c + 4 <= count; c += 4) vd_store(dst + c, vd_load(src + c));
    for (; c < count; ++c) dst[c] = src[c];
}

// Rows [i0, i0 + band) of the block's column, turned into m.lanes.
TALVO_TARGET void turn_band(const Mirror& m, const Block& b, size_t i0, int band) {
    const int quads = b.width / 4 * 4;
    int r = 0;
    for (; r + 4 <= band; r += 4) {
        const int32_t a = static_cast<int32_t>(i0) + r;
        const double *from0 = m.rows.row(a) + b.j0, *from1 = m.rows.row(a + 1) + b.j0,
                     *from2 = m.rows.row(a + 2) + b.j0, *from3 = m.rows.row(a + 3) + b.j0;
        for (int c = 0; c < quads; c += 4) {
            VD v0 = vd_load(from0 + c), v1 = vd_load(from1 + c), v2 = vd_load(from2 + c), v3 = vd_load(from3 + c);
            vd_transpose(v0, v1, v2, v3);
            double* to = m.lanes + c * kMirrorBand + r;
            vd_store(to, v0);
            vd_store(to + kMirrorBand, v1);
            vd_store(to + 2 * kMirrorBand, v2);
            vd_store(to + 3 * kMirrorBand, v3);
        }
        for (int c = quads; c < b.width; ++c) {
            double* to = m.lanes + c * kMirrorBand + r;
            to[0] = from0[c], to[1] = from1[c], to[2] = from2[c], to[3] = from3[c];
        }
    }
    for (; r < band; ++r) {
        const double* from = m.rows.row(static_cast<int32_t>(i0) + r) + b.j0;
        for (int c = 0; c < b.width; ++c) m.lanes[c * kMirrorBand + r] = from[c];
    }
}

TALVO_TARGET void mirror_block(const Mirror& m, const Block& b) {
    const size_t j0 = static_cast<size_t>(b.j0);
    const int past_line = static_cast<int>((reinterpret_cast<uintptr_t>(m.rows.row(0)) & 63) / sizeof(double));
    // Rows before the block: every element is above the diagonal.
    for (size_t i0 = 0; i0 < j0;) {
        const size_t band_end = i0 == 0 ? static_cast<size_t>(kMirrorBand - past_line) : i0 + kMirrorBand;
        const int band = static_cast<int>((band_end < j0 ? band_end : j0) - i0);
        turn_band(m, b, i0, band);
        for (int c = 0; c < b.width; ++c)
            put_run(m, m.rows.row(b.j0 + c) + i0, m.lanes + c * kMirrorBand, band);
        i0 += static_cast<size_t>(band);
    }
    // The block's own square: its lower half and its diagonal.
    for (int r = 0; r < b.width; ++r) {
        double* row = m.rows.row(b.j0 + r) + j0;
        for (int c = 0; c < r; ++c) row[c] = m.rows.row(b.j0 + c)[j0 + static_cast<size_t>(r)];
        row[r] = m.diagonal;
    }
}

}  // namespace weighted_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
