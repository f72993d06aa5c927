// The walk of the few-marker paths: 8 x 8 blocks of pairs whose values go
// from registers straight into the kernel matrix, a line at a time. Body
// header (isa.h).
//
// With a few markers a pair value costs a handful of operations, and the
// N^2 stores decide the time; they are made as a memset would make them,
// whole lines written once without being read (streamed on large matrices),
// and no value passes through memory on its way.
//
//   - Every individual's bit-planes are packed once into the kernel matrix's
//     first rows (string e of individual t at element e * N + t; the first
//     band's rows hold them, line_grid.h).
//   - Individuals go in groups of eight, one line wide (line_grid.h). A band
//     is kLineBandGroups groups of rows; their planes stay in registers
//     while the band sweeps the column groups from its own on. Bands go from
//     the last to the first, so the first band's rows, which hold the
//     planes, are stored last.
//   - A block is one row group against one column group: for each of its
//     eight columns the values of the eight rows come out as one line vector,
//     which is that column's row of the matrix at the row group's columns
//     (the mirrored element of every pair): it is stored as it is. One 8 x 8
//     transpose then gives the row group's rows at the column group's
//     columns. A diagonal block is symmetric: its column lines alone fill it.
//   - The first band stores over the planes: it copies each column group's
//     words out of the matrix before storing anything; the others read them
//     where they are.
//   - On large matrices the lines are streamed: as they come when N is a
//     multiple of 8 (every line of a full group is a line of memory),
//     realigned row by row otherwise (line_runs.h). Small ones stay in the
//     caches, and their lines are stored ordinarily.
//
// Every pair i < j is evaluated once, except that a diagonal block also
// evaluates its pairs the other way round and each individual with itself
// (a kernel's values give the pair's own value there, and 1.0 on the IBS
// diagonal).
//
// The kernel's part, `values`, gives for rows (the row group's strings, one
// line of words each) and the column group's words (cols.word(e, t): string
// e of column t) the integers of the rows against column t, and their values:
//   template <class Columns>
//   VLW values.count(const VLW rows[Strings], const Columns& cols, int t) const
//   VLD values.value(VLW counts) const
// value() of a count of 0 is exact (lanes that stand for no individual are
// given 0, so that they raise no flag the literal steps would not).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../isa.h"
#include "bitplanes.h"
#include "line_grid.h"
#include "tile_store.h"  // worth_streaming

namespace talvo {
namespace TALVO_ISA {
namespace {

typedef uint64_t __attribute__((may_alias)) alias_word;

// Where the planes are: string e of individual t at element e * N + t of the
// kernel matrix.
struct HeadPlanes {
    const alias_word* head;
    size_t n;
    const alias_word* at(int e, int32_t t) const {
        const ptrdiff_t i = static_cast<ptrdiff_t>(static_cast<size_t>(e) * n) + t;
        return reinterpret_cast<const alias_word*>(reinterpret_cast<uintptr_t>(head) +
                                                   static_cast<uintptr_t>(i) * sizeof(uint64_t));
    }
    // The eight words of string e from individual s on, lanes [lo, hi) (the
    // others zero).
    TALVO_INLINE VLW group(int e, int32_t s, int lo, int hi) const {
        return lo == 0 && hi == 8 ? vlw_load(at(e, s)) : vlw_load_part(at(e, s), lo, hi);
    }
};

// The words of a column group as the kernel's part reads them, word(e, t):
// string e of the group's column t. Read from the planes themselves where no
// store of the band can reach them, or from a copy taken before the block
// stores anything.
struct HeadColumns {
    const alias_word* first;  // string 0 of the group's column 0
    size_t n;
    TALVO_INLINE uint64_t word(int e, int t) const { return first[static_cast<size_t>(e) * n + static_cast<size_t>(t)]; }
};

template <int Strings>
struct CopiedColumns {
    uint64_t w[Strings][8];  // lanes outside the group zero
    TALVO_INLINE uint64_t word(int e, int t) const { return w[e][t]; }
};

// The element of row r at column c, where c may lie before the row (lanes
// of the first group before individual 0): only lanes that stand for
// individuals are ever touched.
TALVO_INLINE double* element(double* kernel, size_t n, int32_t r, int32_t c) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(static_cast<size_t>(r) * n) + c;
    return reinterpret_cast<double*>(reinterpret_cast<uintptr_t>(kernel) + static_cast<uintptr_t>(at) * sizeof(double));
}

// How a block's lines go out.
enum class LineStore { stream, plain };

template <LineStore How>
TALVO_INLINE void store_line(double* p, VLD v) {
    if (How == LineStore::stream)
        vld_stream_line(p, v);
    else
        vld_store(p, v);
}

// The column lines of a block: v[t], t in [clo, chi), the rows' values
// against column t (others zero). Rows whose lanes stand for no individual
// are given a count of 0, through `kept`, when `masked`.
template <int Strings, class Values, class Columns>
TALVO_INLINE void block_lines(const Values& values, const VLW rows[Strings], const Columns& cols, int clo, int chi,
                              bool masked, VLW kept, VLD v[8]) {
    for (int t = 0; t < 8; ++t) {
        if (t < clo || t >= chi) {
            v[t] = vld_zero();
            continue;
        }
        const VLW counts = values.count(rows, cols, t);
        v[t] = values.value(masked ? vlw_and(counts, kept) : counts);
    }
}

// The lanes [lo, hi) of a line, all ones.
TALVO_INLINE VLW lanes_kept(int lo, int hi) {
    const uint64_t ones[8] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    return vlw_load_part(ones, lo, hi);
}

// A block of two full groups: `mirror` at row c0, column r0 (its columns'
// lines go down from there), `rows` at row r0, column c0.
template <LineStore How, int Strings, class Values, class Columns>
TALVO_INLINE void full_block(const Values& values, const VLW rows[Strings], const Columns& cols, double* mirror,
                             double* rows_out, size_t n, bool diagonal) {
    VLD v[8];
    for (int t = 0; t < 8; ++t, mirror += n) {
        v[t] = values.value(values.count(rows, cols, t));
        store_line<How>(mirror, v[t]);
    }
    if (diagonal) return;
    vld_transpose8(v);
    for (int t = 0; t < 8; ++t, rows_out += n) store_line<How>(rows_out, v[t]);
}

// The same where a group has lanes that stand for no individual: rows
// [rlo, rhi) and columns [clo, chi) of the block, by ordinary stores.
template <int Strings, class Values, class Columns>
TALVO_TARGET void edge_block(const Values& values, const VLW rows[Strings], const Columns& cols, double* kernel,
                             size_t n, int32_t r0, int rlo, int rhi, int32_t c0, int clo, int chi, bool diagonal) {
    VLD v[8];
    block_lines<Strings>(values, rows, cols, clo, chi, true, lanes_kept(rlo, rhi), v);
    for (int t = clo; t < chi; ++t) vld_store_part(element(kernel, n, c0 + t, r0), v[t], rlo, rhi);
    if (diagonal) return;
    vld_transpose8(v);
    for (int t = rlo; t < rhi; ++t) vld_store_part(element(kernel, n, r0 + t, c0), v[t], clo, chi);
}

// Column groups ahead of the one being stored whose mirrored rows' lines a
// band of plain stores asks for.
constexpr int32_t kMirrorsAhead = 4;

// One band: row groups [qa, qb) against column groups from qa on. Only the
// first band (qa = 0) stores into the planes' rows, and it copies each
// column group's words before storing.
template <LineStore How, int Strings, class Values>
TALVO_TARGET void line_band(const Values& kernel_part, const LineGrid& grid, const HeadPlanes& planes,
                            double* kernel, int32_t qa, int32_t qb) {
    // A copy the stores cannot reach, so that its constants stay in registers.
    const Values values = kernel_part;
    const size_t n = static_cast<size_t>(grid.n);
    VLW rows[kLineBandGroups][Strings];
    for (int32_t q = qa; q < qb; ++q)
        for (int e = 0; e < Strings; ++e) rows[q - qa][e] = planes.group(e, grid.start(q), grid.lo(q), grid.hi(q));
    // Plain stores into a matrix beyond the caches (lanes without streamed
    // stores): each mirrored row's two lines, 32 KB and more apart, are asked
    // for a few column groups ahead; a store to a line not in the cache waits
    // for it, and holds up the stores behind it.
    const bool ask_ahead =
        How == LineStore::plain && static_cast<uint64_t>(n) * n * sizeof(double) >= kStreamFromBytes;
    const int32_t b0 = grid.start(qa);
    for (int32_t qc = qa; qc < grid.groups; ++qc) {
        const int32_t c0 = grid.start(qc);
        if (ask_ahead && qc + kMirrorsAhead < grid.groups)
            for (int32_t c = grid.start(qc + kMirrorsAhead), t = 0; t < 8 && c < grid.n; ++t, ++c) {
                prefetch_l1(element(kernel, n, c, b0 < 0 ? 0 : b0));
                prefetch_l1(element(kernel, n, c, b0 + 8));
            }
        CopiedColumns<Strings> copy;
        const bool col_full = grid.full(qc), copied = qa == 0 || !col_full;
        if (copied)
            for (int e = 0; e < Strings; ++e) vlw_store(copy.w[e], planes.group(e, c0, grid.lo(qc), grid.hi(qc)));
        const HeadColumns direct{planes.at(0, c0), n};
        for (int32_t q = qa; q < qb && q <= qc; ++q) {
            const int32_t r0 = grid.start(q);
            if (!col_full || !grid.full(q))
                edge_block<Strings>(values, rows[q - qa], copy, kernel, n, r0, grid.lo(q), grid.hi(q), c0,
                                    grid.lo(qc), grid.hi(qc), q == qc);
            else if (copied)
                full_block<How, Strings>(values, rows[q - qa], copy, element(kernel, n, c0, r0),
                                         element(kernel, n, r0, c0), n, q == qc);
            else
                full_block<How, Strings>(values, rows[q - qa], direct, element(kernel, n, c0, r0),
                                         element(kernel, n, r0, c0), n, q == qc);
        }
    }
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo

#include "line_runs.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

// Packs every individual's planes (thermometer codes minus base, `strings`
// = 2 x words_for(m) of them) into the matrix's first rows, then stores every
// block, band by band from the last. Returns whether the stores were
// streamed.
template <int Strings, class Values>
TALVO_TARGET bool walk_line_blocks(const KernelCall& call, int32_t base, const Values& values) {
    const LineGrid grid = line_grid(call.kernel, call.n);
    const size_t n = static_cast<size_t>(call.n);
    uint64_t* head = reinterpret_cast<uint64_t*>(call.kernel);
    for (int32_t t = 0; t < call.n; ++t)
        pack_planes(call.row(t), call.m, base, false, head + t, static_cast<int>(n), static_cast<int>(2 * n));
    const HeadPlanes planes{head, n};
    const bool stream = worth_streaming(call.kernel, call.n);
    const int32_t bands = (grid.groups + kLineBandGroups - 1) / kLineBandGroups;
    for (int32_t b = bands; b-- > 0;) {
        const int32_t qa = b * kLineBandGroups;
        const int32_t qb = qa + kLineBandGroups < grid.groups ? qa + kLineBandGroups : grid.groups;
        if (stream && grid.whole_lines)
            line_band<LineStore::stream, Strings>(values, grid, planes, call.kernel, qa, qb);
        else if (stream)
            realigned_band<Strings>(values, grid, planes, call.kernel, qa, qb);
        else
            line_band<LineStore::plain, Strings>(values, grid, planes, call.kernel, qa, qb);
    }
    if (stream) vd_stream_fence();
    return stream;
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
