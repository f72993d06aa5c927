// Storing pair values tile by tile. Body header (isa.h).
//
// A fast path computes the values of a tile of pairs (i, j) and writes each
// value to both of its elements, (i, j) and (j, i). The rows of the tile go
// out as runs along the kernel matrix's rows; the mirrored block is
// transposed (four by four in registers) so that it, too, goes out as runs
// along rows instead of one element per row. The
// store order inside a call is not observable: each element is written once
// with the one value of its pair, and nothing is read back.
//
// Streaming (copies whose lanes have non-temporal stores, kernel matrices
// much larger than the caches): whole 64-byte lines go out with
// non-temporal stores, which do not read the line first. A run along a row
// starts and ends inside lines that it shares with runs written at other
// times; those partial lines are stored ordinarily. The
// mirrored runs of a band of rows are collected, transposed, in a buffer and
// go out whole. Every call that streamed ends with one store fence, so that
// its stores are complete when it returns.
//
// The IBS and interaction paths store through TileWriter, handing it values
// that it asks for as it stores them; the weighted path keeps its sums in
// the kernel matrix and only borrows stream_run (weighted_ibs/block_mirror.h).
//
// Interface of TileWriter:
//   TileWriter<MaxCols, Band> writer(kernel, n);  // decides whether to stream
//   writer.tile(i0, j0, ri, rj, values);         // any order of tiles
//   writer.finish();                             // once, before returning
// `values` supplies the pair values of the tile:
//   static constexpr bool kUnitDiagonal   diagonal set to 1.0, not computed
//   void row(int r, int c0, int c1, double* out) const
//        v(i0 + r, j0 + c) into out[c], c0 <= c < c1
//   void block4(int r, int c, VD out[4]) const
//        out[a] = v(i0 + r + a, j0 + c .. j0 + c + 3), a < 4
// Each pair is asked for once, by one of the two.
// A tile with j0 == i0 lies on the diagonal: only pairs with c > r (c >= r
// for a computed diagonal) are asked for.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// ---- Ordinary stores --------------------------------------------------------

TALVO_INLINE void copy_run(double* dst, const double* src, int count) {
    int c = 0;
    for (; c + 4 <= count; c += 4) vd_store(dst + c, vd_load(src + c));
    for (; c < count; ++c) dst[c] = src[c];
}

// The columns of the 4 x 4 block at rows v, v + ld, v + 2 ld, v + 3 ld,
// column c.
TALVO_INLINE void transposed_block(const double* v, size_t ld, int c, VD col[4]) {
    col[0] = vd_load(v + c), col[1] = vd_load(v + ld + c);
    col[2] = vd_load(v + 2 * ld + c), col[3] = vd_load(v + 3 * ld + c);
    vd_transpose(col[0], col[1], col[2], col[3]);
}

// values[a*ld + c] is v(i0 + a, j0 + c), a < rows, c < cols; the block lies
// strictly above the diagonal (j0 >= i0 + rows).
TALVO_TARGET void store_strip(double* kernel, size_t n, size_t i0, size_t j0, int rows, int cols,
                              const double* values, int ld) {
    const size_t stride = static_cast<size_t>(ld);
    int c = 0;
    for (int a = 0; a < rows; ++a)
        copy_run(kernel + (i0 + static_cast<size_t>(a)) * n + j0, values + static_cast<size_t>(a) * stride, cols);
    if (rows == 4) {
        for (; c + 4 <= cols; c += 4) {
            VD col[4];
            transposed_block(values, stride, c, col);
            double* out = kernel + (j0 + static_cast<size_t>(c)) * n + i0;
            for (int q = 0; q < 4; ++q) vd_store(out + static_cast<size_t>(q) * n, col[q]);
        }
    }
    for (; c < cols; ++c) {
        double* out = kernel + (j0 + static_cast<size_t>(c)) * n + i0;
        for (int a = 0; a < rows; ++a) out[a] = values[static_cast<size_t>(a) * stride + static_cast<size_t>(c)];
    }
}

// A square on the diagonal: values[a*ld + b], a <= b < size, is
// v(t0 + a, t0 + b), the diagonal included.
TALVO_TARGET void store_corner(double* kernel, size_t n, size_t t0, int size, const double* values,
                               int ld) {
    for (int a = 0; a < size; ++a)
        for (int b = a; b < size; ++b) {
            const double v = values[static_cast<size_t>(a) * static_cast<size_t>(ld) + static_cast<size_t>(b)];
            kernel[(t0 + static_cast<size_t>(b)) * n + t0 + static_cast<size_t>(a)] = v;
            kernel[(t0 + static_cast<size_t>(a)) * n + t0 + static_cast<size_t>(b)] = v;
        }
}

// ---- Streaming stores ---------------------------------------------------

constexpr uintptr_t kLineBytes = 64;
constexpr int kLineDoubles = static_cast<int>(kLineBytes / sizeof(double));
static_assert(kLineDoubles == 8, "the lanes store lines of eight doubles");
// Matrices from this size on are streamed: they would not stay in the caches.
constexpr uint64_t kStreamFromBytes = uint64_t{16} << 20;

TALVO_INLINE double* line_start(double* p) {
    return reinterpret_cast<double*>(reinterpret_cast<uintptr_t>(p) & ~(kLineBytes - 1));
}

TALVO_INLINE int line_position(const double* p) {
    return static_cast<int>((reinterpret_cast<uintptr_t>(p) & (kLineBytes - 1)) / sizeof(double));
}

// dst[0, count) = src[0, count): whole lines streamed, the partial lines at
// both ends stored ordinarily.
TALVO_INLINE void stream_run(double* dst, const double* src, int count) {
    if (count <= 0) return;
    double* line = line_start(dst);
    const int lo = line_position(dst);
    const double* from = src - lo;  // from[q] belongs at line[q]
    int end = lo + count;           // positions from line[0] to the run's end
    if (lo > 0) {
        vd_store_line_part(line, from, lo, end < 8 ? end : 8);
        line += 8;
        from += 8;
        end -= 8;
    }
    for (; end >= 8; end -= 8, line += 8, from += 8) vd_stream_line(line, from);
    if (end > 0) vd_store_line_part(line, from, 0, end);
}

// Whether a call with this kernel matrix streams its stores: copies that
// have non-temporal stores, on matrices beyond the caches.
TALVO_INLINE bool worth_streaming(const double* kernel, int32_t n) {
    const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(n) * sizeof(double);
    return kHasStreamingStores && bytes >= kStreamFromBytes &&
           (reinterpret_cast<uintptr_t>(kernel) & (sizeof(double) - 1)) == 0;
}

// ---- Tiles ----------------------------------------------------------------

// Band: rows of a tile whose mirrored runs are collected before they are
// stored (a multiple of 4; the tile's height or less), or 0 for a writer that
// never streams (calls whose stores are a small part of their time).
template <int MaxCols, int Band>
struct TileWriter {
    static_assert(Band % 4 == 0, "bands are whole strips");
    static constexpr bool kStreams = kHasStreamingStores && Band > 0;
    static constexpr int kStripStride = MaxCols;
    static constexpr int kMirrorStride = Band + 4;  // not a multiple of the line: no set conflicts
    double* kernel;
    size_t n;
    bool streaming;
    double strip[4 * kStripStride];
    double mirror[kStreams ? MaxCols * kMirrorStride : 1];  // mirror[c * kMirrorStride + r]: v(i0 + r, j0 + c)

    TALVO_TARGET TileWriter(double* k, int32_t count)
        : kernel(k), n(static_cast<size_t>(count)), streaming(kStreams && worth_streaming(k, count)) {}

    TALVO_TARGET void finish() {
        if (streaming) vd_stream_fence();
    }

    double* at(size_t i, size_t j) const { return kernel + i * n + j; }

    template <class Values>
    TALVO_TARGET void tile(size_t i0, size_t j0, int ri, int rj, const Values& values) {
        if (i0 == j0) return diagonal_tile(i0, ri, rj, values);
        if constexpr (kStreams)
            if (streaming) return streamed_tile(i0, j0, ri, rj, values);
        for (int r = 0; r < ri; r += 4) {
            const int height = ri - r < 4 ? ri - r : 4;
            fill_strip(values, r, height, rj, nullptr);
            store_strip(kernel, n, i0 + static_cast<size_t>(r), j0, height, rj, strip, kStripStride);
        }
    }

    // The values of rows r .. r + height - 1 into the strip, four by four
    // (whole 4 x 4 blocks, the rest by rows); with `column`, also transposed
    // into it (column[c * kMirrorStride + a] for row r + a).
    template <class Values>
    TALVO_TARGET void fill_strip(const Values& values, int r, int height, int rj, double* column) {
        int c = 0;
        if (height == 4) {
            for (; c + 4 <= rj; c += 4) {
                VD row[4];
                values.block4(r, c, row);
                for (int a = 0; a < 4; ++a) vd_store(strip + a * kStripStride + c, row[a]);
                if (column) {
                    vd_transpose(row[0], row[1], row[2], row[3]);
                    for (int q = 0; q < 4; ++q) vd_store(column + (c + q) * kMirrorStride, row[q]);
                }
            }
        }
        if (c == rj) return;
        for (int a = 0; a < height; ++a) values.row(r + a, c, rj, strip + a * kStripStride);
        if (column)
            for (int cc = c; cc < rj; ++cc)
                for (int a = 0; a < height; ++a) column[cc * kMirrorStride + a] = strip[a * kStripStride + cc];
    }

    template <class Values>
    TALVO_TARGET void diagonal_tile(size_t t0, int ri, int rj, const Values& values) {
        const int skip = Values::kUnitDiagonal ? 1 : 0;
        for (int r = 0; r < ri; r += 4) {
            const int height = ri - r < 4 ? ri - r : 4;
            for (int a = 0; a < height; ++a) {
                double* out = strip + a * kStripStride;
                values.row(r + a, r + a + skip, rj, out);
                if (Values::kUnitDiagonal) out[r + a] = 1.0;
            }
            const size_t s0 = t0 + static_cast<size_t>(r);
            store_corner(kernel, n, s0, height, strip + r, kStripStride);
            store_strip(kernel, n, s0, s0 + static_cast<size_t>(height), height, rj - r - height,
                        strip + r + height, kStripStride);
        }
    }

    // The partial lines of the next tile to the right (the usual next tile),
    // asked for a few at a time while this one is written: the first
    // ordinary store to a line not in the cache would hold up every store
    // behind it until the line arrives.
    struct EdgePrefetch {
        const TileWriter* w;
        size_t i0, j0;  // the next tile's corner
        int ri, rj;
        int per_step, next = 0;

        TALVO_TARGET EdgePrefetch(const TileWriter* writer, size_t row, size_t col, int rows, int steps)
            : w(writer), i0(row), j0(col), ri(rows),
              rj(col < writer->n ? static_cast<int>(writer->n - col < MaxCols ? writer->n - col : MaxCols) : 0),
              per_step((2 * rj + ri + steps - 1) / steps) {}

        // Items 0 .. 2 rj - 1: the two ends of the mirrored runs; then the
        // last line of each row run. An end on a line boundary is a whole
        // line, streamed: reading it would only cost memory traffic (and a
        // wait on its page's translation).
        TALVO_INLINE void step() {
            for (int e = 0; e < per_step && next < 2 * rj + (rj ? ri : 0); ++e, ++next) {
                const bool start = next < 2 * rj && next % 2 == 0;
                const double* p = next < 2 * rj
                                      ? w->at(j0 + static_cast<size_t>(next / 2), i0) + (start ? 0 : ri - 1)
                                      : w->at(i0 + static_cast<size_t>(next - 2 * rj), j0) + (rj - 1);
                if (line_position(start ? p : p + 1) != 0) prefetch_l1(p);
            }
        }
    };

    // Rows go out strip by strip; the mirrored runs are collected band by
    // band, transposed four by four, and then go out whole.
    template <class Values>
    TALVO_TARGET void streamed_tile(size_t i0, size_t j0, int ri, int rj, const Values& values) {
        constexpr int kBand = Band ? Band : 4;  // (not streamed when 0)
        EdgePrefetch edges(this, i0, j0 + static_cast<size_t>(rj), ri, (ri + 3) / 4);
        for (int b0 = 0; b0 < ri; b0 += kBand) {
            const int band = ri - b0 < kBand ? ri - b0 : kBand;
            for (int r = b0; r < b0 + band; r += 4) {
                const int height = ri - r < 4 ? ri - r : 4;
                edges.step();
                fill_strip(values, r, height, rj, mirror + (r - b0));
                for (int a = 0; a < height; ++a)
                    stream_run(at(i0 + static_cast<size_t>(r + a), j0), strip + a * kStripStride, rj);
            }
            for (int c = 0; c < rj; ++c)
                stream_run(at(j0 + static_cast<size_t>(c), i0 + static_cast<size_t>(b0)),
                           mirror + c * kMirrorStride, band);
        }
    }
};

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
