// The line blocks' streamed stores when N is not a multiple of 8. Body
// header (isa.h), included by line_block_walk.h.
//
// The rows then start at different places in a line, so no grid of groups
// puts a block's lines on lines of memory in every row. The values still go
// out as whole lines, realigned row by row: a row's values, eight grid
// columns at a time in column order, give the memory line that straddles
// the last two (vld_join), streamed. Only the line at each end of a row's
// values in a band, which it shares with another band's, is stored
// ordinarily (and asked for ahead, since the first ordinary store to a line
// not in the cache would hold up every store behind it until it arrived).
//
// In a band, each band row is a run (RowRun) from the band's first column
// to the end of the row, fed block by block: first its values at the
// band's own columns (a diagonal block's column lines, and those of the
// block below the diagonal, by symmetry), then the transposed blocks. The
// row of each column individual beyond the band takes the band's mirrored
// values, kLineBandGroups segments, at once (mirrored_row).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../isa.h"
#include "line_grid.h"
#include "tile_store.h"  // line_position

namespace talvo {
namespace TALVO_ISA {
namespace {

// p + k doubles, where the element may lie before the matrix (only lanes
// that stand for individuals are touched).
TALVO_INLINE double* shifted(double* p, ptrdiff_t k) {
    return reinterpret_cast<double*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(k) * sizeof(double));
}

// Columns from a grid column (a multiple of 8) to the next start of a line
// of memory in row r.
TALVO_INLINE int line_shift(const double* kernel, size_t n, int32_t r) {
    const size_t at = reinterpret_cast<uintptr_t>(kernel) / sizeof(double) + static_cast<size_t>(r) * n;
    return static_cast<int>((8 - at % 8) % 8);
}

// Row r's columns [a, a + 8), a line of memory, within [first, end): streamed
// when that is all of it, else its part stored ordinarily.
TALVO_INLINE void store_run_line(double* row, int32_t first, int32_t end, int32_t a, VLD line) {
    const int lo = first - a > 0 ? static_cast<int>(first - a) : 0;
    const int hi = end - a < 8 ? static_cast<int>(end - a) : 8;
    if (lo >= hi) return;
    if (lo == 0 && hi == 8)
        vld_stream_line(shifted(row, a), line);
    else
        vld_store_part(shifted(row, a), line, lo, hi);
}

struct RowRun {
    double* row;         // element (r, 0)
    int32_t first, end;  // the run's columns [first, end)
    int shift;
    int32_t prev_col;    // the grid column of prev's lane 0
    VLD prev;            // the last eight values taken
};

TALVO_INLINE RowRun row_run(double* kernel, size_t n, int32_t r, int32_t first, int32_t end) {
    return {shifted(kernel, static_cast<ptrdiff_t>(static_cast<size_t>(r) * n)), first, end,
            line_shift(kernel, n, r), first - 8, vld_zero()};
}

// The values at grid columns [c0, c0 + 8), the run's next ones.
TALVO_INLINE void run_take(RowRun& run, int32_t c0, VLD values) {
    store_run_line(run.row, run.first, run.end, c0 + run.shift - 8, vld_join(run.prev, values, run.shift));
    run.prev = values;
    run.prev_col = c0;
}
// The same where the line is known to lie whole within the run.
TALVO_INLINE void run_take_inside(RowRun& run, int32_t c0, VLD values) {
    vld_stream_line(shifted(run.row, c0 + run.shift - 8), vld_join(run.prev, values, run.shift));
    run.prev = values;
    run.prev_col = c0;
}

TALVO_INLINE void run_finish(const RowRun& run) {
    store_run_line(run.row, run.first, run.end, run.prev_col + run.shift, vld_join(run.prev, vld_zero(), run.shift));
}

// Row c's values at the band's columns from b0 on, one full segment per
// group of the band, and `above`, its values at the next eight columns (the
// band above's first rows, from the stash): the lines from b0 + s on
// streamed, the last one cut at the row's end. The line before, which holds
// b0, is the next band's to write whole, or, for the first band, stored in
// part.
TALVO_INLINE void mirrored_row(double* kernel, size_t n, int32_t c, int32_t b0, const VLD* segments, int count,
                               VLD above, bool first_band) {
    double* row = shifted(kernel, static_cast<ptrdiff_t>(static_cast<size_t>(c) * n));
    const int s = line_shift(kernel, n, c);
    if (s == 0) {
        for (int g = 0; g < count; ++g) vld_stream_line(shifted(row, b0 + 8 * g), segments[g]);
        return;
    }
    if (first_band) vld_store_part(shifted(row, b0 + s - 8), vld_join(vld_zero(), segments[0], s), 8 - s, 8);
    for (int g = 1; g < count; ++g) vld_stream_line(shifted(row, b0 + 8 * g + s - 8), vld_join(segments[g - 1], segments[g], s));
    store_run_line(row, 0, static_cast<int32_t>(n), b0 + 8 * count + s - 8, vld_join(segments[count - 1], above, s));
}

// Asks for the lines at both ends of row r's columns [first, end) where
// they are stored only in part.
TALVO_INLINE void prefetch_row_ends(double* kernel, size_t n, int32_t r, int32_t first, int32_t end) {
    double* row = shifted(kernel, static_cast<ptrdiff_t>(static_cast<size_t>(r) * n));
    if (line_position(shifted(row, first)) != 0) prefetch_l1(shifted(row, first));
    if (line_position(shifted(row, end)) != 0) prefetch_l1(shifted(row, end - 1));
}

// Column groups ahead of the one being stored whose rows' first lines the
// first band asks for.
constexpr int32_t kRowEndsAhead = 4;

// The stash: rows 8 .. 15 of the kernel matrix (the first band's second
// group, stored last; below them only the planes, line_grid.h), which hold,
// from each band but the first, its first eight rows' values at the columns
// from the band's own on: row 8 + k, column c holds v(b0 + k, c). The band
// below, processed next, takes from there the values that complete the line
// holding b0 in every row it mirrors (v(c, b0 + k), by symmetry), and
// writes that line whole. So no line of a band row or a mirrored row is
// stored in part but the first and last of a row, and the stash stays in the
// caches.
constexpr int32_t kStashRow = 8;
// Row kStashRow + k of the matrix at column c.
TALVO_INLINE double* stash_at(double* stash, size_t n, int k, int32_t c) {
    return shifted(stash, static_cast<ptrdiff_t>(static_cast<size_t>(k) * n) + c);
}
static_assert(2 * kLineMaxWords <= kStashRow && kStashRow + 8 <= 8 * kLineBandGroups,
              "the planes lie below the stash, and the stash in the first band");

// A column group inside a band but the first (two full row groups, a full
// column group before the last, its words read where they are), the case of
// nearly every pair, with nothing decided at run time but each mirrored
// row's shift (the next row's is this one's minus N, modulo 8). The
// mirrored rows' lines are streamed as their values come, between the
// counts; then the band rows' lines, and the first group's rows into the
// stash.
template <int Strings, class Values>
TALVO_INLINE void realigned_interior(const Values& values, const VLW (&rows)[kLineBandGroups][Strings],
                                     const HeadColumns& cols, double* kernel, size_t n, int32_t b0, int32_t c0,
                                     double* stash, RowRun* runs) {
    static_assert(kLineBandGroups == 2, "two segments per mirrored row");
    VLD above[8];
    for (int k = 0; k < 8; ++k) above[k] = vld_from_bits(vlw_load(stash_at(stash, n, k, c0)));
    vld_transpose8(above);
    const int step = static_cast<int>(n % 8);
    int shift = line_shift(kernel, n, c0);
    double* row = shifted(kernel, static_cast<ptrdiff_t>(static_cast<size_t>(c0) * n) + b0);
    VLD g0[8], g1[8];
    for (int t = 0; t < 8; ++t, row += n, shift = (shift - step) & 7) {
        g0[t] = values.value(values.count(rows[0], cols, t));
        g1[t] = values.value(values.count(rows[1], cols, t));
        if (shift == 0) {
            vld_stream_line(row, g0[t]);
            vld_stream_line(row + 8, g1[t]);
        } else {
            vld_stream_line(row + shift, vld_join(g0[t], g1[t], shift));
            vld_stream_line(row + 8 + shift, vld_join(g1[t], above[t], shift));
        }
    }
    vld_transpose8(g0);
    for (int k = 0; k < 8; ++k) vld_store(stash_at(stash, n, k, c0), g0[k]);
    for (int t = 0; t < 8; ++t) run_take_inside(runs[t], c0, g0[t]);
    vld_transpose8(g1);
    for (int t = 0; t < 8; ++t) run_take_inside(runs[8 + t], c0, g1[t]);
}

// One band, row groups [qa, qb), on the grid of origin 0 (line_grid.h).
template <int Strings, class Values>
TALVO_TARGET void realigned_band(const Values& kernel_part, const LineGrid& grid, const HeadPlanes& planes,
                                 double* kernel, int32_t qa, int32_t qb) {
    const Values values = kernel_part;  // see line_band
    const size_t n = static_cast<size_t>(grid.n);
    const int32_t b0 = grid.start(qa), band_end = grid.start(qb) < grid.n ? grid.start(qb) : grid.n;
    const bool first_band = qa == 0;
    double* stash = stash_at(kernel, n, kStashRow, 0);
    VLW rows[kLineBandGroups][Strings];
    VLW kept[kLineBandGroups];
    for (int32_t q = qa; q < qb; ++q) {
        for (int e = 0; e < Strings; ++e) rows[q - qa][e] = planes.group(e, grid.start(q), grid.lo(q), grid.hi(q));
        kept[q - qa] = lanes_kept(grid.lo(q), grid.hi(q));
    }
    // The band rows' runs; but in the first band, the line holding b0 is the
    // next band's to write.
    RowRun runs[8 * kLineBandGroups];
    for (int32_t r = b0; r < band_end; ++r) {
        runs[r - b0] = row_run(kernel, n, r, b0, grid.n);
        if (!first_band) runs[r - b0].first += runs[r - b0].shift;
    }
    // The next band's rows (the walk goes down), for the ends of their runs.
    const int32_t next0 = qa > kLineBandGroups ? grid.start(qa - kLineBandGroups) : 0;
    for (int32_t r = next0; r < b0; ++r) prefetch_row_ends(kernel, n, r, next0, grid.n);
    for (int32_t qc = qa; qc < grid.groups; ++qc) {
        const int32_t c0 = grid.start(qc);
        const int clo = grid.lo(qc), chi = grid.hi(qc);
        if (first_band && qc + kRowEndsAhead >= qb && qc + kRowEndsAhead < grid.groups) {
            const int32_t ahead = grid.start(qc + kRowEndsAhead);
            for (int32_t c = ahead; c < ahead + 8 && c < grid.n; ++c) prefetch_row_ends(kernel, n, c, b0, band_end);
        }
        const HeadColumns direct{planes.at(0, c0), n};
        if (!first_band && qb - qa == kLineBandGroups && grid.full(qb - 1) && qc >= qb && qc + 1 < grid.groups) {
            realigned_interior<Strings>(values, rows, direct, kernel, n, b0, c0, stash, runs);
            continue;
        }
        // The mirrored rows' values at the band above's first columns, before
        // this band's own go into the stash.
        VLD above[8];
        if (qc >= qb) {
            for (int k = 0; k < 8; ++k)
                above[k] = vld_from_bits(vlw_load_part(stash_at(stash, n, k, c0), clo, chi));
            vld_transpose8(above);
        }
        CopiedColumns<Strings> copy;
        const bool copied = first_band || !grid.full(qc);
        if (copied)
            for (int e = 0; e < Strings; ++e) vlw_store(copy.w[e], planes.group(e, c0, clo, chi));
        const int32_t q_end = qb < qc + 1 ? qb : qc + 1;
        // The row runs' lines lie inside them but in the last column group.
        const bool inside = qc + 1 < grid.groups;
        VLD lines[kLineBandGroups][8];
        if (qc >= qb) {
            // Beyond the band: column by column, each mirrored row stored as
            // soon as its values are there, so that the stores go out
            // between the counts rather than in one burst.
            for (int t = 0; t < 8; ++t) {
                for (int32_t q = qa; q < qb; ++q) {
                    if (t < clo || t >= chi) {
                        lines[q - qa][t] = vld_zero();
                        continue;
                    }
                    const VLW counts = copied ? values.count(rows[q - qa], copy, t) : values.count(rows[q - qa], direct, t);
                    lines[q - qa][t] = values.value(grid.full(q) ? counts : vlw_and(counts, kept[q - qa]));
                }
                if (t >= clo && t < chi) {
                    VLD segments[kLineBandGroups];
                    for (int32_t q = qa; q < qb; ++q) segments[q - qa] = lines[q - qa][t];
                    mirrored_row(kernel, n, c0 + t, b0, segments, static_cast<int>(qb - qa), above[t], first_band);
                }
            }
        } else {
            for (int32_t q = qa; q < q_end; ++q) {
                const bool masked = !grid.full(q);
                if (copied)
                    block_lines<Strings>(values, rows[q - qa], copy, clo, chi, masked, kept[q - qa], lines[q - qa]);
                else
                    block_lines<Strings>(values, rows[q - qa], direct, clo, chi, masked, kept[q - qa], lines[q - qa]);
            }
            // The band rows' first values, at the band's own columns.
            for (int t = clo; t < chi; ++t)
                for (int32_t q = qa; q <= qc; ++q) run_take(runs[c0 + t - b0], grid.start(q), lines[q - qa][t]);
        }
        for (int32_t q = qa; q < q_end; ++q) {
            // v(b0 + k, c0 + t): the diagonal block's column lines (it is
            // symmetric), else the transposed block.
            VLD t8[8];
            for (int t = 0; t < 8; ++t) t8[t] = lines[q - qa][t];
            if (q != qc) vld_transpose8(t8);
            if (q == qa && !first_band)
                for (int k = 0; k < 8; ++k) vld_store_part(stash_at(stash, n, k, c0), t8[k], clo, chi);
            if (q == qc) continue;
            RowRun* group_runs = runs + (grid.start(q) - b0);
            if (inside && grid.full(q))
                for (int t = 0; t < 8; ++t) run_take_inside(group_runs[t], c0, t8[t]);
            else
                for (int t = grid.lo(q); t < grid.hi(q); ++t) run_take(group_runs[t], c0, t8[t]);
        }
    }
    for (int32_t r = b0; r < band_end; ++r) run_finish(runs[r - b0]);
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
