// The weighted IBS fast path, written once over the four-lane primitives.
// Body header (isa.h): one copy per instruction set, after the copy's lanes
// header (VD, VC).
//
// Order of work: the individuals are cut into blocks of lanes (column
// individuals j). For each block, chunk by chunk of markers, the block's
// terms are made once (lane_terms.h: a table of the literal products, or
// the codes) and every row i before the block, then the block's own rows,
// add that chunk to its sums with the block's lanes (row_sums.h). The sums
// are kept in the kernel matrix itself, at the pairs' elements (i, j) with
// i < j, and the last chunk leaves the pair values there. Then the block's
// column of values is turned into its row: elements (j, i), and 1.0 on the
// diagonal (block_mirror.h).
//
// With at most kFewMarkers markers all of them are one chunk, of narrower
// blocks (the table stays the same size): the sums never leave the
// registers, and a row whose codes are all 0 has, with a block, the values
// of any other such row, found once per block and copied.
//
// Exactness, in short (docs/numerics.md says it at length): each pair's sum
// is a chain of additions, in marker order, of the literal products
// (double)|z_i - z_j| * w_k, formed as the literal steps form them (products
// path) or taken from a table of those very products. Markers where every
// term is +-0.0 may be left out (a sum is never -0.0). Every operation the
// path makes is one the literal steps make for some pair, or an exact one
// that raises no flag (the table's products, see lane_terms.h). Calls with
// a NaN weight are left to the literal steps (see has_nan_weight).
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../../core/marker_chunks.h"
#include "../fast_run.h"
#include "../isa.h"
#include "block_mirror.h"
#include "distinct_rows.h"
#include "lane_terms.h"
#include "row_sums.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

constexpr int kLanes = 32;        // lanes per block
constexpr int kChunk = 32;        // markers per chunk
constexpr int kFewMarkers = 64;   // up to this many markers: one chunk ...
constexpr int kFewLanes = 16;     // ... of blocks of this many lanes

// The blocks of lanes: the first of `first` lanes (at most `lanes`), then
// `lanes` each, the last what remains. The first block's size puts every
// later block's first lane of kernel row 0 on a 32-byte boundary (and of
// every row when N is a multiple of 4), so that a row's run of sums is
// whole vectors.
struct Blocks {
    int32_t n;
    int first, lanes;
    int32_t next(int32_t j0) const { return j0 == 0 ? first : j0 + lanes; }
    // The last block's start, and the one before a block's (-1 before the first).
    int32_t last() const { return n <= first ? 0 : first + (n - first - 1) / lanes * lanes; }
    int32_t before(int32_t j0) const { return j0 == 0 ? -1 : j0 == first ? 0 : j0 - lanes; }
    Block at(int32_t j0) const {
        const int size = j0 == 0 ? first : lanes;
        return Block{j0, n - j0 < size ? static_cast<int>(n - j0) : size};
    }
};

TALVO_TARGET Blocks blocks_for(const PairRows& rows, int lanes) {
    const int past = static_cast<int>((reinterpret_cast<uintptr_t>(rows.row(0)) & 31) / sizeof(double));
    return Blocks{rows.count, lanes - past, lanes};
}

// A chunk walks many rows, each a stride apart: the hardware sees no stream
// in them, so the codes and sums of the row kRowsAhead on are asked for
// while this one is added. Always inlined: a function made only of
// prefetches looks free of effects, and the compiler would drop the calls.
constexpr int kRowsAhead = 6;

TALVO_INLINE void prefetch_row(const void* codes, int bytes, const double* sums, int width, bool first) {
    const char* z = static_cast<const char*>(codes);
    for (int k = 0; k < bytes; k += 64) __builtin_prefetch(z + k);
    __builtin_prefetch(z + bytes - 1);
    if (first) return;
    for (int c = 0; c < width; c += 8) __builtin_prefetch(sums + c);
    __builtin_prefetch(sums + width - 1);
}

// The row functions for runs of 1 .. 8 vectors (no lambdas in a body:
// they would not carry the copy's target).
#define TALVO_BY_VECTORS(vectors, call)                     \
    switch (vectors) {                                      \
        case 1: { constexpr int NV = 1; call; } break;      \
        case 2: { constexpr int NV = 2; call; } break;      \
        case 3: { constexpr int NV = 3; call; } break;      \
        case 4: { constexpr int NV = 4; call; } break;      \
        case 5: { constexpr int NV = 5; call; } break;      \
        case 6: { constexpr int NV = 6; call; } break;      \
        case 7: { constexpr int NV = 7; call; } break;      \
        default: { constexpr int NV = 8; call; } break;     \
    }

TALVO_INLINE int vectors_of(int lanes, int width) { return (lanes + width - 1) / width; }

// One chunk of markers of one block, for every row that meets the block.
template <int kBlockLanes, int kMarkers>
struct ChunkPass {
    using Terms = LaneTerms<kBlockLanes, kMarkers>;
    static constexpr int kStride = Terms::kStride;
    static_assert(kBlockLanes <= 32, "at most eight vectors of four a run");
    Terms& t;
    const PairRows& rows;
    const Block& b;
    const Finals& f;
    const double* w;  // the chunk's weights
    int32_t k0;
    int kc;
    bool first, last;
    bool sparse_lanes;     // the lanes' codes are 0 at many markers: rows look for theirs too
    bool share_zero_rows;  // one chunk: all-zero rows have alike values
    bool codes_stored;     // one chunk: rows' codes kept below their diagonals
    bool zero_ready = false;
    alignas(32) double zero_values[kBlockLanes];  // an all-zero row's values with the block
    // Rows added at once: enough sums in flight for the additions' latency.
    static constexpr int kRowsAtOnce = kBlockLanes / kRowLanes >= 8 ? 2 : 4;
    RowCodes<kMarkers> rc[kRowsAtOnce];  // the codes of the rows at hand

    TALVO_TARGET ChunkPass(Terms& terms, const PairRows& pair_rows, const Block& block, const Finals& finals,
                           const double* weights, int32_t from, int count, bool codes_are_stored)
        : t(terms), rows(pair_rows), b(block), f(finals), w(weights + from), k0(from), kc(count), first(from == 0),
          last(pair_rows.m - static_cast<size_t>(from) == static_cast<size_t>(count)),
          codes_stored(codes_are_stored) {
        prepare_lanes(t, rows, b, k0, kc, w);
        sparse_lanes = t.table_ready && walk_pays(t.lane_mask);
        share_zero_rows = first && last && t.table_ready;
    }

    TALVO_TARGET double* sums_of(int32_t i, int c0) const { return rows.row(i) + b.j0 + c0; }

    // Row i's codes at the chunk: kept below its diagonal (store_row_codes)
    // or read now into `scratch`.
    TALVO_TARGET bool stored(int32_t i) const { return codes_stored && i >= kStoredFrom<kMarkers>; }
    TALVO_TARGET const RowCodes<kMarkers>& codes_of(int32_t i, RowCodes<kMarkers>& scratch, bool with_nonzero) const {
        if (stored(i)) return *reinterpret_cast<const StoredCodes<kMarkers>*>(rows.row(i));
        read_row_codes<kBlockLanes>(scratch, rows.row_codes(i) + k0, kc, with_nonzero);
        return scratch;
    }

    // Rows before the block, all of its lanes, then its own rows, each with
    // the lanes after it.
    TALVO_TARGET void run() {
        int32_t i = 0;
        for (; i + kRowsAtOnce <= b.j0; i += kRowsAtOnce) {
            for (int32_t a = i + kRowsAhead; a < i + kRowsAhead + kRowsAtOnce && a < b.j0; ++a) {
                if (stored(a))
                    prefetch_row(rows.row(a), sizeof(RowCodes<kMarkers>), sums_of(a, 0), b.width, first);
                else
                    prefetch_row(rows.row_codes(a) + k0, 4 * kc, sums_of(a, 0), b.width, first);
            }
            if (!rows_at_once(i))
                for (int r = 0; r < kRowsAtOnce; ++r) row(i + r, 0);
        }
        for (; i < b.j0; ++i) row(i, 0);
        for (int r = 0; r + 1 < b.width; ++r) row(b.j0 + r, r + 1);
    }

    // Rows i .. i + kRowsAtOnce - 1 with all lanes, when each takes every
    // marker from the table (and none is an all-zero row that can share its
    // values); false, having done nothing, otherwise.
    TALVO_TARGET bool rows_at_once(int32_t i) {
        if (!t.table_ready) return false;
        RowRun runs[kRowsAtOnce];
        const int32_t* offsets[kRowsAtOnce];
        uint64_t markers = t.lane_mask;
        for (int r = 0; r < kRowsAtOnce; ++r) {
            const RowCodes<kMarkers>& codes = codes_of(i + r, rc[r], sparse_lanes || share_zero_rows);
            if (!codes.inside || (share_zero_rows && codes.nonzero == 0)) return false;
            runs[r] = RowRun{sums_of(i + r, 0), b.width, first, last};
            offsets[r] = codes.offset;
            markers |= codes.nonzero;
        }
        const bool sparse = sparse_lanes && walk_pays(markers);
        const char* lanes = reinterpret_cast<const char*>(&t.table[0][0][0]);
        TALVO_BY_VECTORS(vectors_of(b.width, kRowLanes),
                         (table_rows<kRowsAtOnce, NV>(runs, lanes, offsets, kc, sparse, markers, f)))
        return true;
    }

    // Walking the set bits costs a mispredicted branch now and then: only
    // mostly empty chunks gain by it.
    TALVO_TARGET bool walk_pays(uint64_t markers) const { return 4 * static_cast<int>(popcount64(markers)) <= 3 * kc; }

    TALVO_TARGET void row(int32_t i, int c0) {
        const int32_t* z = rows.row_codes(i) + k0;
        const RowRun run{sums_of(i, c0), b.width - c0, first, last};
        if (t.table_ready) {
            const RowCodes<kMarkers>& codes = codes_of(i, rc[0], sparse_lanes || share_zero_rows);
            if (codes.inside) {
                const bool zero_row = share_zero_rows && c0 == 0 && codes.nonzero == 0;
                if (zero_row && zero_ready) {
                    for (int c = 0; c < b.width; ++c) run.sums[c] = zero_values[c];
                    return;
                }
                const uint64_t markers = codes.nonzero | t.lane_mask;
                const bool sparse = sparse_lanes && walk_pays(markers);
                const char* lanes = reinterpret_cast<const char*>(&t.table[0][0][c0]);
                TALVO_BY_VECTORS(vectors_of(run.count, kRowLanes),
                                 table_row<NV>(run, lanes, codes.offset, kc, sparse, markers, f))
                if (zero_row) {
                    for (int c = 0; c < b.width; ++c) zero_values[c] = run.sums[c];
                    zero_ready = true;
                }
                return;
            }
        }
        if (!t.codes_ready) gather_lane_codes(t, rows, b, k0, kc);
        const int32_t* lanes = &t.codes[0][c0];
        TALVO_BY_VECTORS(vectors_of(run.count, 4), (product_row<NV, kStride>(run, lanes, z, w, kc, f)))
    }
};

// Block b over all markers, chunk by chunk; then its values mirrored.
template <int kBlockLanes, int kMarkers>
TALVO_TARGET void run_block(LaneTerms<kBlockLanes, kMarkers>& t, const PairRows& rows, const double* weights,
                            const Block& b, const Finals& f, const Mirror& mirror, bool codes_stored) {
    const int32_t m = static_cast<int32_t>(rows.m);
    for (int32_t k0 = 0, kc = 0; k0 < m; k0 += kc) {
        kc = chunk_size(k0, m, kMarkers);
        ChunkPass<kBlockLanes, kMarkers>(t, rows, b, f, weights, k0, kc, codes_stored).run();
    }
    mirror_block(mirror, b);
}

// With one chunk, every row's codes, read once, are kept below its
// diagonal, in elements (i, 0 ..) that only its own block's mirror writes:
// the blocks then go from the last to the first, so that a row's codes stay
// there for every block after it. Rows too near the top to hold them read
// their codes at each block.
template <int kBlockLanes, int kMarkers>
TALVO_TARGET void store_row_codes(const PairRows& rows) {
    for (int32_t i = kStoredFrom<kMarkers>; i < rows.count; ++i) {
        RowCodes<kMarkers> codes;
        read_row_codes<kBlockLanes>(codes, rows.row_codes(i), static_cast<int>(rows.m), true);
        *reinterpret_cast<StoredCodes<kMarkers>*>(rows.row(i)) = codes;
    }
}

// Every pair of the rows: their values at (a, b) and (b, a), `diagonal` at
// (a, a). Stores streamed when `streaming`; the caller fences them.
template <int kBlockLanes, int kMarkers>
TALVO_NOINLINE void run_pairs(const PairRows& rows, const double* weights, const Finals& f, bool streaming,
                              double diagonal, bool* streamed) {
    LaneTerms<kBlockLanes, kMarkers> t;
    static_assert(sizeof t.table >= sizeof(double) * kBlockLanes * kMirrorBand, "the mirror's bands fit the table");
    const Mirror mirror{rows, streaming, &t.table[0][0][0], diagonal, streamed};
    const Blocks blocks = blocks_for(rows, kBlockLanes);
    if (rows.m > static_cast<size_t>(kMarkers)) {
        for (int32_t j0 = 0; j0 < rows.count; j0 = blocks.next(j0))
            run_block(t, rows, weights, blocks.at(j0), f, mirror, false);
        return;
    }
    store_row_codes<kBlockLanes, kMarkers>(rows);
    for (int32_t j0 = blocks.last(); j0 >= 0; j0 = blocks.before(j0))
        run_block(t, rows, weights, blocks.at(j0), f, mirror, true);
}

// Every row of the kernel matrix from the distinct rows' kernel: the first
// individual of each kind looks its values up, the others copy its row; the
// places last. A function of its own, so that its buffer is not on the
// stack beside the blocks' table.
TALVO_NOINLINE void write_from_distinct(const KernelCall& base, const PairRows& distinct, const matrix_int32* kind,
                                        const Places& places, double same, bool streaming, bool* streamed) {
    const int32_t n = base.n;
    const matrix_int32* first = distinct.individual;
    alignas(64) double buffer[kMirrorBand * 8];
    const PairRows rows = PairRows::of(base);
    const Mirror m{rows, streaming, buffer, 1.0, streamed};
    const int32_t common = places.common, lender = first[common];
    const int32_t lowest_place = static_cast<int32_t>((places.at[places.count - 1] - base.kernel) / n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = kind[i];
        if (a == common && i >= lowest_place) continue;  // a place: written last
        if (first[a] == i)
            look_up_row(m, rows.row(i), i, distinct.row(a), kind, n);
        else
            copy_row(m, rows.row(i), rows.row(first[a]), i, first[a], same, n);
    }
    for (int q = 0; q < places.count; ++q) {
        const int32_t i = static_cast<int32_t>((places.at[q] - base.kernel) / n);
        copy_row(m, places.at[q], rows.row(lender), i, lender, same, n);
    }
}

// The distinct rows' way (distinct_rows.h); false, having written only
// working space in the kernel matrix's first rows, when it does not serve
// this call.
TALVO_NOINLINE bool run_distinct(const WeightedCall& call, const Finals& f, bool streaming, bool* streamed) {
    const KernelCall& base = call.base;
    const int32_t n = base.n;
    if (n < kDistinctFrom || base.m > kFewMarkers || !weights_allow_table(call.weights, base.m)) return false;
    DistinctRows d = distinct_space(base.kernel, n);
    Places places;
    if (!find_distinct_rows(d, base) || !choose_places(d, base, &places)) return false;
    // The distinct rows into places[0], out of the working space.
    matrix_int32* kind = reinterpret_cast<matrix_int32*>(places.at[0]);
    matrix_int32* first = kind + n;
    for (int32_t i = 0; i < n; ++i) kind[i] = d.kind[i];
    for (int32_t a = 0; a < d.count; ++a) first[a] = d.first[a];
    // Two equal rows: every term 0 * w is +-0.0, the sum +0.0.
    double same = 0.0;
    same = same * 0.5;
    same = same / call.total;
    same = 1.0 - same;
    const PairRows distinct{base.codes, static_cast<size_t>(base.m), d.count, first, nullptr,
                            places.stride, places.at + 1, places.per};
    run_pairs<kFewLanes, kFewMarkers>(distinct, call.weights, f, false, same, streamed);
    write_from_distinct(base, distinct, kind, places, same, streaming, streamed);
    return true;
}

// Whether some weight is a NaN. Every other NaN the steps can meet is made
// by an invalid operation (0 * inf, inf - inf, inf / inf), and all such NaNs
// have the same bits, so the order of an addition's operands cannot show in
// the result. A NaN weight brings its own payload: when s holds one NaN and
// the term another, the literal steps' s + term keeps one of the two, which
// one depending on how the compiler ordered that addition. Such calls take
// the literal steps.
TALVO_TARGET bool has_nan_weight(const double* w, int32_t m) {
    bool nan = false;
    for (int32_t k = 0; k < m; ++k) nan = nan || is_nan_bits(bits_of(w[k]));
    return nan;
}

TALVO_TARGET bool fast_path_serves(const WeightedCall& call) {
    const bool aligned = reinterpret_cast<uintptr_t>(call.base.kernel) % alignof(double) == 0;
    return call.base.n >= 2 && call.base.m >= 1 && aligned && !has_nan_weight(call.weights, call.base.m);
}

}  // namespace weighted_parts
}  // namespace

// Runs the fast path when it gives the literal bits for this call and
// returns what it did; otherwise returns Body::none having written nothing.
TALVO_TARGET FastRun weighted_ibs_fast(const WeightedCall& call) {
    using namespace weighted_parts;
    if (!fast_path_serves(call)) return {};
    const Finals f{vr_set1(0.5), vr_set1(call.total), vr_set1(1.0), vd_set1(0.5), vd_set1(call.total), vd_set1(1.0)};
    const PairRows rows = PairRows::of(call.base);
    const bool streaming = worth_streaming(call.base.kernel, call.base.n);
    bool streamed = false;
    Body body = Body::weighted_distinct_rows;
    if (run_distinct(call, f, streaming, &streamed)) {
    } else if (call.base.m <= kFewMarkers) {
        run_pairs<kFewLanes, kFewMarkers>(rows, call.weights, f, streaming, 1.0, &streamed);
        body = Body::weighted_one_chunk;
    } else {
        run_pairs<kLanes, kChunk>(rows, call.weights, f, streaming, 1.0, &streamed);
        body = Body::weighted_chunks;
    }
    if (streamed) vd_stream_fence();
    return {body, streamed, false};
}

}  // namespace TALVO_ISA
}  // namespace talvo
