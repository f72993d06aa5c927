// The weighted IBS fast path, written once over the four-lane primitives.
// Body header (isa.h): one copy per instruction set, after the copy's lanes
// header (VD, VC).
//
// Exactness, in short (docs/numerics.md says it at length): every lane holds
// one pair and adds that pair's terms in marker order, one addition per
// marker, so every sum sees exactly the operations of the literal steps.
// Where a chunk of markers has allele counts 0..2 at every row involved and
// weights that are finite with |w| < 2^1023, the term |d| * w is formed as
// |z_i * w - z_j * w| (signed like w): every operation in it is exact, so it
// is the product of the literal step bit for bit and raises no flag; and
// markers at which every row of a block of pairs has code 0 add +0.0 to
// every sum of the block, which changes no sum and raises no flag, so they
// are skipped. With chunks the terms come from a table instead: for every
// lane, marker and row code c in 0..2, the literal product
// (double)|c - z_j| * w itself (with such weights it is exact and raises no
// flag, whichever c rows have), so each step is a load and the one
// addition. Any other chunk forms wrap_abs(z_i - z_j) converted to double
// times w, the literal product itself, at every marker. Calls with a NaN
// weight are left to the literal steps (see has_nan_weight).
//
// Order of work: the individuals are cut into blocks of kTile. For each
// block J (its individuals j are the lanes), the tiles (I, J) with I before
// J are done in order, the diagonal tile (J, J) last. With at most kWhole
// markers, J's rows are packed once for all its tiles, the rows i are read
// where they are, and a row i whose codes are all 0 needs no sums of its
// own: its pair with j has the value of any all-zero row with j. With more
// markers, each tile packs both sides chunk by chunk.

#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/double_bits.h"
#include "../../core/kernel_call.h"
#include "../fast_run.h"
#include "../isa.h"
#include "../tiles/tile_store.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

constexpr int kTile = 32;                // individuals per block
constexpr int kStride = kTile + 4;       // packed lanes, with room for pad lanes
constexpr int kChunk = 32;               // markers per chunk when M > kWhole
constexpr int kWhole = 64;               // up to this many markers: one chunk
constexpr int kRowsPerBlock = 2;         // register block: rows i ...
constexpr int kTableRowsPerBlock = 4;    // ... (with the table: a load per addition, no temporaries)
constexpr int kVectorsPerBlock = 4;      // ... times vectors of four j
constexpr int kZeroRow = kTile;          // slot of the virtual all-zero row i
constexpr int kRowCodes = 3;             // row codes of the table: 0, 1, 2

// Everything a call works in, on its own stack: one tile's sums and one
// block's packed lanes (or the table of a chunk). About 42 KiB, whatever N
// and M are (the tile writer adds 10 KiB).
struct Workspace {
    alignas(32) double acc[kTile + 1][kStride];  // sums s of pair (i0 + r, j0 + c); last: zero row
    union {
        // z * w of lane c at marker k (up to kWhole markers)
        alignas(32) double zcols[kWhole][kStride];
        alignas(32) int32_t codes[kWhole][kStride];  // any codes: the codes of lane c
        // chunks: (double)|c - z| * w of lane at marker k, for row codes c
        alignas(32) double table[kChunk][kRowCodes][kStride];
    };
    // chunks: where row r's terms of marker k start in the table, in doubles
    // from table[0][0] (the row's code picks one of the marker's three rows)
    alignas(32) int32_t row_terms[kTile][kChunk];
    const double* row_values[kTile];              // finished values of tile row r
    const int32_t* row_codes[kTile + 1];          // codes of row r at the chunk, in place
    uint64_t row_mask[kTile + 1];                 // bit k: code of row r at marker k is not 0
    uint64_t col_mask[kStride];                   // the same for lane c
    bool zero_row_ready;                          // acc[kZeroRow] holds block J's values
};


// Pairs (i0 + r, j0 + c), r < ti, c < tj. A diagonal tile (i0 == j0) holds
// the pairs of one block among themselves, c > r. Lanes at columns tj and
// beyond repeat individual j0 + tj - 1, so they repeat pairs that exist.
struct Tile {
    int32_t i0, ti, j0, tj;
    bool diagonal;
    int packed_cols;
};

enum class Terms {
    differences,           // exact differences, weights >= 0
    differences_negative,  // exact differences, some weight negative
    products,              // literal products
};

TALVO_INLINE bool uses_differences(Terms t) {
    return t == Terms::differences || t == Terms::differences_negative;
}

// The markers [k0, k0 + kc) being summed; `first` when the sums start here.
struct Chunk {
    int32_t k0;
    int kc;
    bool first;
    const double* w;  // weights of the chunk: w[0] is marker k0's
};

TALVO_INLINE int round_up4(int x) { return (x + 3) & ~3; }

TALVO_INLINE int lowest_bit(uint64_t x) { return __builtin_ctzll(x); }

// ---- weights and codes of a chunk ----

// What the weights of a chunk allow. Bit tests only: no comparison that
// could raise a flag on a NaN.
TALVO_TARGET Terms terms_for_weights(const double* w, int kc) {
    bool differences = true, negative = false;
    for (int k = 0; k < kc; ++k) {
        const uint64_t b = bits_of(w[k]);
        differences = differences && (b & 0x7fffffffffffffffULL) < 0x7fe0000000000000ULL;  // |w| < 2^1023
        negative = negative || (b >> 63) != 0;
    }
    if (!differences) return Terms::products;
    return negative ? Terms::differences_negative : Terms::differences;
}

// Bit k set where z[k] != 0; *outside set when some code lies outside 0..2.
TALVO_TARGET uint64_t scan_codes(const int32_t* z, int kc, bool* outside) {
    uint64_t mask = 0;
    uint32_t above = 0;
    int k = 0;
    for (; k + 8 <= kc; k += 8) mask |= static_cast<uint64_t>(scan8(z + k, &above)) << k;
    for (; k < kc; ++k) {
        mask |= static_cast<uint64_t>(z[k] != 0) << k;
        above |= static_cast<uint32_t>(static_cast<uint32_t>(z[k]) > 2u);
    }
    *outside = above != 0;
    return mask;
}

TALVO_INLINE const int32_t* codes_at(const KernelCall& base, int32_t i, int32_t k0) {
    return base.row(i) + k0;
}

// Chunks walk many rows at once, too many for the hardware to see the
// streams: the codes two chunks ahead are fetched while this one is packed.
// Always inlined: a function made only of prefetches looks free of effects,
// and the compiler would drop the calls.
TALVO_INLINE void prefetch_ahead(const int32_t* z, const Chunk& ch, int32_t m) {
    constexpr int kAhead = 2 * kChunk;
    if (m - ch.k0 >= kAhead + kChunk) {  // a chunk's 128 bytes touch up to three lines
        __builtin_prefetch(z + kAhead);
        __builtin_prefetch(z + kAhead + kChunk / 2);
        __builtin_prefetch(z + kAhead + kChunk - 1);
    }
}

// Individual of packed lane c (pad lanes repeat the tile's last one).
TALVO_TARGET int32_t lane_individual(const Tile& t, int c) {
    return t.j0 + (c < t.tj ? c : t.tj - 1);
}

// Rows i of the tile: where their codes are, and (for differences) which are
// not 0; false when a code lies outside 0..2.
TALVO_TARGET bool scan_rows(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch,
                      bool differences) {
    bool fine = true;
    for (int r = 0; r < t.ti; ++r) {
        const int32_t* z = codes_at(base, t.i0 + r, ch.k0);
        prefetch_ahead(z, ch, base.m);
        ws.row_codes[r] = z;
        if (!differences) continue;
        bool outside = false;
        ws.row_mask[r] = scan_codes(z, ch.kc, &outside);
        fine = fine && !outside;
    }
    return fine;
}

// The codes of lanes g .. g + 3 at the chunk, and which are not 0; false
// when one lies outside 0..2.
TALVO_TARGET bool lane_group(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch, int g,
                             const int32_t* z[4]) {
    for (int x = 0; x < 4; ++x) {
        z[x] = codes_at(base, lane_individual(t, g + x), ch.k0);
        prefetch_ahead(z[x], ch, base.m);
        bool outside = false;
        ws.col_mask[g + x] = scan_codes(z[x], ch.kc, &outside);
        if (outside) return false;
    }
    return true;
}

// z * w of the lanes, transposed four by four; false (with nothing converted
// for the offending lane) when a code lies outside 0..2.
TALVO_TARGET bool pack_lanes(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch) {
    for (int g = 0; g < t.packed_cols; g += 4) {
        const int32_t* z[4];
        if (!lane_group(ws, base, t, ch, g, z)) return false;
        int k = 0;
        for (; k + 4 <= ch.kc; k += 4) {
            const VD wk = vd_load(ch.w + k);
            VD a = vd_mul(vd_from_codes(z[0] + k), wk);
            VD b = vd_mul(vd_from_codes(z[1] + k), wk);
            VD c = vd_mul(vd_from_codes(z[2] + k), wk);
            VD d = vd_mul(vd_from_codes(z[3] + k), wk);
            vd_transpose(a, b, c, d);
            vd_store(&ws.zcols[k][g], a);
            vd_store(&ws.zcols[k + 1][g], b);
            vd_store(&ws.zcols[k + 2][g], c);
            vd_store(&ws.zcols[k + 3][g], d);
        }
        for (; k < ch.kc; ++k)
            for (int x = 0; x < 4; ++x) ws.zcols[k][g + x] = static_cast<double>(z[x][k]) * ch.w[k];
    }
    return true;
}

// The literal products of the lanes for row codes 0, 1, 2, transposed four
// by four (chunks only); false when a lane's code lies outside 0..2.
TALVO_TARGET bool pack_table(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch) {
    const VD one = vd_set1(1.0), two = vd_set1(2.0);
    for (int g = 0; g < t.packed_cols; g += 4) {
        const int32_t* z[4];
        if (!lane_group(ws, base, t, ch, g, z)) return false;
        int k = 0;
        for (; k + 4 <= ch.kc; k += 4) {
            // The codes of the four lanes at markers k .. k + 3, turned so
            // that d[q] holds marker k + q of the lanes: one transpose for
            // all three row codes.
            VD d[4];
            for (int x = 0; x < 4; ++x) d[x] = vd_from_codes(z[x] + k);
            vd_transpose(d[0], d[1], d[2], d[3]);
            for (int q = 0; q < 4; ++q) {
                // |c - z| for c = 0, 1, 2 (exact small integers), times w.
                const VD wk = vd_set1(ch.w[k + q]);
                vd_store(&ws.table[k + q][0][g], vd_mul(d[q], wk));
                vd_store(&ws.table[k + q][1][g], vd_mul(vd_abs(vd_sub(one, d[q])), wk));
                vd_store(&ws.table[k + q][2][g], vd_mul(vd_sub(two, d[q]), wk));
            }
        }
        for (; k < ch.kc; ++k)
            for (int c = 0; c < kRowCodes; ++c)
                for (int x = 0; x < 4; ++x) {
                    const int32_t a = c > z[x][k] ? c - z[x][k] : z[x][k] - c;
                    ws.table[k][c][g + x] = static_cast<double>(a) * ch.w[k];
                }
    }
    return true;
}

// Where each row's terms start in the table at each marker of the chunk
// (after scan_rows found every code in 0..2).
TALVO_TARGET void find_row_terms(Workspace& ws, const Tile& t, const Chunk& ch) {
    for (int r = 0; r < t.ti; ++r)
        for (int k = 0; k < ch.kc; ++k) ws.row_terms[r][k] = (kRowCodes * k + ws.row_codes[r][k]) * kStride;
}

TALVO_TARGET void pack_lane_codes(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch) {
    for (int c = 0; c < t.packed_cols; ++c) {
        const int32_t* z = codes_at(base, lane_individual(t, c), ch.k0);
        prefetch_ahead(z, ch, base.m);
        for (int k = 0; k < ch.kc; ++k) ws.codes[k][c] = z[k];
    }
}

// Packs the lanes for the chunk: exact differences where the weights and
// codes allow them, else the codes for literal products.
TALVO_TARGET Terms pack_lanes_for(Workspace& ws, const KernelCall& base, const Tile& t, const Chunk& ch) {
    const Terms weights = terms_for_weights(ch.w, ch.kc);
    if (uses_differences(weights) && pack_lanes(ws, base, t, ch)) return weights;
    pack_lane_codes(ws, base, t, ch);
    return Terms::products;
}

// ---- register blocks: RI rows i by RJ vectors of four lanes ----

#define TALVO_UNROLL _Pragma("GCC unroll 16")
// Each register block is a function of its own (TALVO_NOINLINE), with its
// steps inlined, so that its sums stay in registers whatever the callers
// grow to.

template <int RI, int RJ>
struct Sums {
    VD a[RI][RJ];
};

template <int RI, int RJ>
TALVO_INLINE void load_sums(Sums<RI, RJ>& s, const Workspace& ws, const int* rows, int c, bool first) {
    TALVO_UNROLL for (int x = 0; x < RI; ++x)
        TALVO_UNROLL for (int y = 0; y < RJ; ++y)
            s.a[x][y] = first ? vd_zero() : vd_load(&ws.acc[rows[x]][c + 4 * y]);
}

template <int RI, int RJ>
TALVO_INLINE void store_sums(const Sums<RI, RJ>& s, Workspace& ws, const int* rows, int c) {
    TALVO_UNROLL for (int x = 0; x < RI; ++x)
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) vd_store(&ws.acc[rows[x]][c + 4 * y], s.a[x][y]);
}

// z_i * w of row slot r at marker k of the chunk, formed from the code where
// it is (exact for 0..2 and these weights).
TALVO_INLINE double row_z(const Workspace& ws, int r, int k, const Chunk& ch) {
    return static_cast<double>(ws.row_codes[r][k]) * ch.w[k];
}

// Marker k of the chunk for allele counts: s += |z_i w - z_j w|, given w's sign.
template <int RI, int RJ, bool kNegative>
TALVO_INLINE void difference_step(Sums<RI, RJ>& s, const Workspace& ws, const int* rows, int c, int k,
                                   const Chunk& ch) {
    VD zj[RJ];
    TALVO_UNROLL for (int y = 0; y < RJ; ++y) zj[y] = vd_load(&ws.zcols[k][c + 4 * y]);
    const VD sign = vd_set1(from_bits(bits_of(ch.w[k]) & (uint64_t{1} << 63)));
    TALVO_UNROLL for (int x = 0; x < RI; ++x) {
        const VD zi = vd_set1(row_z(ws, rows[x], k, ch));
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) {
            VD term = vd_abs(vd_sub(zi, zj[y]));
            if (kNegative) term = vd_xor(term, sign);
            s.a[x][y] = vd_add(s.a[x][y], term);
        }
    }
}

// The same from the table: s += table[k][z_i][lanes], found through the
// row's offsets, so that a step is one index load per row and one load and
// addition per vector.
template <int RI, int RJ>
TALVO_INLINE void table_step(Sums<RI, RJ>& s, const Workspace& ws, const int* rows, int c, int k) {
    const double* lanes = &ws.table[0][0][c];
    TALVO_UNROLL for (int x = 0; x < RI; ++x) {
        const double* terms = lanes + ws.row_terms[rows[x]][k];
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) s.a[x][y] = vd_add(s.a[x][y], vd_load(terms + 4 * y));
    }
}

// kTable: the terms from the table (chunks), else formed as differences.
template <int RI, int RJ, bool kNegative, bool kTable>
TALVO_NOINLINE void difference_block(Workspace& ws, const int* rows, int c, const Chunk& ch) {
    Sums<RI, RJ> s;
    load_sums(s, ws, rows, c, ch.first);
    uint64_t markers = 0;  // markers where some row of the block has a code other than 0
    for (int x = 0; x < RI; ++x) markers |= ws.row_mask[rows[x]];
    for (int q = 0; q < 4 * RJ; ++q) markers |= ws.col_mask[c + q];
    const int set = static_cast<int>(popcount64(markers));
    // Walking the set bits costs a mispredicted branch now and then; a table
    // step is cheap enough that only mostly empty chunks gain by it.
    if (kTable ? 8 * set <= ch.kc : 4 * set <= 3 * ch.kc) {
        while (markers != 0) {
            const int k = lowest_bit(markers);
            markers &= markers - 1;
            if (kTable)
                table_step<RI, RJ>(s, ws, rows, c, k);
            else
                difference_step<RI, RJ, kNegative>(s, ws, rows, c, k, ch);
        }
    } else {
        for (int k = 0; k < ch.kc; ++k) {
            if (kTable)
                table_step<RI, RJ>(s, ws, rows, c, k);
            else
                difference_step<RI, RJ, kNegative>(s, ws, rows, c, k, ch);
        }
    }
    store_sums(s, ws, rows, c);
}

// Any codes and weights: s += (double) wrap_abs(z_i - z_j) * w at every marker.
template <int RI, int RJ>
TALVO_NOINLINE void product_block(Workspace& ws, const int* rows, int c, const Chunk& ch) {
    Sums<RI, RJ> s;
    load_sums(s, ws, rows, c, ch.first);
    for (int k = 0; k < ch.kc; ++k) {
        const VD wk = vd_set1(ch.w[k]);
        VC zj[RJ];
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) zj[y] = vc_load(&ws.codes[k][c + 4 * y]);
        TALVO_UNROLL for (int x = 0; x < RI; ++x) {
            const VC zi = vc_set1(ws.row_codes[rows[x]][k]);
            TALVO_UNROLL for (int y = 0; y < RJ; ++y) {
                s.a[x][y] = vd_add(s.a[x][y], vd_mul(vd_abs_diff(zi, zj[y]), wk));
            }
        }
    }
    store_sums(s, ws, rows, c);
}

template <int RI, int RJ>
TALVO_TARGET void run_block(Terms terms, bool table, Workspace& ws, const int* rows, int c, const Chunk& ch) {
    switch (terms) {
        case Terms::differences:
        case Terms::differences_negative:
            // The table holds the products with their signs.
            if (table)
                difference_block<RI, RJ, false, true>(ws, rows, c, ch);
            else if (terms == Terms::differences)
                difference_block<RI, RJ, false, false>(ws, rows, c, ch);
            else
                difference_block<RI, RJ, true, false>(ws, rows, c, ch);
            break;
        case Terms::products: product_block<RI, RJ>(ws, rows, c, ch); break;
    }
}

template <int RI>
TALVO_TARGET void run_block_width(int vectors, Terms terms, bool table, Workspace& ws, const int* rows,
                            int c, const Chunk& ch) {
    switch (vectors) {
        case 1: run_block<RI, 1>(terms, table, ws, rows, c, ch); break;
        case 2: run_block<RI, 2>(terms, table, ws, rows, c, ch); break;
        case 3: run_block<RI, 3>(terms, table, ws, rows, c, ch); break;
        default: run_block<RI, kVectorsPerBlock>(terms, table, ws, rows, c, ch); break;
    }
}

TALVO_INLINE int vectors_for(int columns) {
    const int v = round_up4(columns) / 4;
    return v < kVectorsPerBlock ? v : kVectorsPerBlock;
}

// Row slot r against lanes [c0, limit), in vectors of four from c0 (the last
// one reaching at most three pad lanes past limit).
TALVO_TARGET void run_row(Terms terms, bool table, Workspace& ws, int r, int c0, int limit, const Chunk& ch) {
    const int rows[1] = {r};
    for (int c = c0; c < limit;) {
        const int v = vectors_for(limit - c);
        run_block_width<1>(v, terms, table, ws, rows, c, ch);
        c += 4 * v;
    }
}

// Rows rows[0 .. count) against all packed lanes, RI rows a block; the rows
// left over one by one.
template <int RI>
TALVO_TARGET void run_rows(Terms terms, bool table, Workspace& ws, const Tile& t, const Chunk& ch,
                           const int* rows, int count) {
    // Lanes outer: the terms of one block of lanes stay in the L1 cache
    // while every block of rows adds them.
    const int blocked = count / RI * RI;
    for (int c = 0; c < t.packed_cols; c += 4 * kVectorsPerBlock)
        for (int a = 0; a < blocked; a += RI)
            run_block_width<RI>(vectors_for(t.packed_cols - c), terms, table, ws, rows + a, c, ch);
    for (int a = blocked; a < count; ++a) run_row(terms, table, ws, rows[a], 0, t.packed_cols, ch);
}

// The sums of the tile for one chunk. A diagonal tile's row r has the lanes
// r + 1 .. tj - 1. Elsewhere rows go in blocks, over all packed lanes; with
// `skip_zero_rows`, rows whose codes are all 0 are left out.
TALVO_TARGET void run_tile_chunk(Terms terms, bool table, Workspace& ws, const Tile& t, const Chunk& ch,
                           bool skip_zero_rows) {
    if (t.diagonal) {
        for (int r = 0; r + 1 < t.tj; ++r) run_row(terms, table, ws, r, r + 1, t.tj, ch);
        return;
    }
    int rows[kTile];
    int count = 0;
    for (int r = 0; r < t.ti; ++r)
        if (!skip_zero_rows || ws.row_mask[r] != 0) rows[count++] = r;
    if (table)
        run_rows<kTableRowsPerBlock>(terms, table, ws, t, ch, rows, count);
    else
        run_rows<kRowsPerBlock>(terms, table, ws, t, ch, rows, count);
}

// ---- pair values ----

// v = 1 - (s * 0.5) / total on four lanes, each lane the literal three steps.
struct Finals {
    VD half, total, one;
};

TALVO_INLINE void finish_lanes(double* s, const Finals& f) {
    vd_store(s, vd_sub(f.one, vd_div(vd_mul(vd_load(s), f.half), f.total)));
}

TALVO_TARGET void finish_row(Workspace& ws, int r, int c0, int limit, const Finals& f) {
    for (int c = c0; c < limit; c += 4) finish_lanes(&ws.acc[r][c], f);
}

// ---- stores ----
//
// Each finished tile goes to the tile writer (tiles/tile_store.h) in its
// finished-rows mode: row r of the tile at row_values[r], in the lane layout.

using Writer = TileWriter<kTile, kTile>;

TALVO_INLINE void store_tile(Writer& writer, const Workspace& ws, const Tile& t) {
    writer.tile(static_cast<size_t>(t.i0), static_cast<size_t>(t.j0), t.ti, t.tj, FinishedRows{ws.row_values});
}

// ---- tiles ----

// The values of an all-zero row i with the lanes of block J, into
// acc[kZeroRow]: the first time a tile of J has such a row (so these pairs
// exist), once for the whole block.
TALVO_TARGET void ready_zero_row(Terms terms, Workspace& ws, const Tile& t, const Chunk& ch, const Finals& f) {
    static const int32_t kZeros[kWhole] = {};
    if (ws.zero_row_ready) return;
    ws.row_codes[kZeroRow] = kZeros;
    ws.row_mask[kZeroRow] = 0;
    run_row(terms, false, ws, kZeroRow, 0, t.packed_cols, ch);
    finish_row(ws, kZeroRow, 0, t.packed_cols, f);
    ws.zero_row_ready = true;
}

// Finishes the tile's sums and names where each row's values are.
TALVO_TARGET void finish_tile(Workspace& ws, const Tile& t, const Finals& f, bool zero_rows_shared) {
    if (t.diagonal) {
        for (int r = 0; r < t.tj; ++r) {
            if (r + 1 < t.tj) finish_row(ws, r, r + 1, t.tj, f);
            ws.row_values[r] = ws.acc[r];
        }
        return;
    }
    for (int r = 0; r < t.ti; ++r) {
        if (zero_rows_shared && ws.row_mask[r] == 0) {
            ws.row_values[r] = ws.acc[kZeroRow];
            continue;
        }
        finish_row(ws, r, 0, t.packed_cols, f);
        ws.row_values[r] = ws.acc[r];
    }
}

// The blocks of individuals: the first of `first` (at most kTile), then
// kTile each, the last what remains. The first block's size is chosen so
// that the later blocks start at whole 64-byte lines of kernel row 0 (and of
// every row when N is a multiple of 8): their runs of stores then have no
// partial lines, which would have to be read before they are written.
struct Blocks {
    int32_t n, first;
    int32_t next(int32_t b0) const { return b0 == 0 ? first : b0 + kTile; }
    int32_t size(int32_t b0) const {
        const int32_t size = b0 == 0 ? first : kTile;
        return n - b0 < size ? n - b0 : size;
    }
};

TALVO_TARGET Blocks blocks_for(const KernelCall& base) {
    const int past_line = static_cast<int>((reinterpret_cast<uintptr_t>(base.kernel) & 63) / sizeof(double));
    return Blocks{base.n, past_line == 0 ? kTile : kTile - past_line};
}

TALVO_TARGET Tile make_tile(const Blocks& b, int32_t i0, int32_t j0) {
    Tile t;
    t.i0 = i0;
    t.ti = b.size(i0);
    t.j0 = j0;
    t.tj = b.size(j0);
    t.diagonal = i0 == j0;
    t.packed_cols = round_up4(t.diagonal ? t.tj + 3 : t.tj);
    return t;
}

// At most kWhole markers: the lanes of block J are packed once (as
// differences while every row allows them, as codes from the first row that
// does not); rows i are read in place.
TALVO_TARGET void run_block_whole(Workspace& ws, Writer& writer, const WeightedCall& call, const Blocks& b,
                                 int32_t j0, const Finals& f) {
    const KernelCall& base = call.base;
    const Chunk ch{0, base.m, true, call.weights};
    const Tile lanes = make_tile(b, j0, j0);
    Terms terms = pack_lanes_for(ws, base, lanes, ch);
    ws.zero_row_ready = false;
    for (int32_t i0 = 0; i0 <= j0; i0 = b.next(i0)) {
        const Tile t = make_tile(b, i0, j0);
        if (!scan_rows(ws, base, t, ch, uses_differences(terms))) {
            pack_lane_codes(ws, base, lanes, ch);
            terms = Terms::products;
        }
        const bool zero_rows_shared = uses_differences(terms) && !t.diagonal;
        run_tile_chunk(terms, false, ws, t, ch, zero_rows_shared);
        if (zero_rows_shared)
            for (int r = 0; r < t.ti; ++r)
                if (ws.row_mask[r] == 0) {
                    ready_zero_row(terms, ws, t, ch, f);
                    break;
                }
        finish_tile(ws, t, f, zero_rows_shared);
        store_tile(writer, ws, t);
    }
}

// More markers: each tile packs both sides chunk by chunk.
TALVO_TARGET void run_tile_chunked(Workspace& ws, Writer& writer, const WeightedCall& call, const Tile& t,
                                 const Finals& f) {
    const KernelCall& base = call.base;
    for (int32_t k0 = 0;; k0 += kChunk) {  // the last chunk breaks out: k0 never passes m
        const Chunk ch{k0, base.m - k0 < kChunk ? base.m - k0 : kChunk, k0 == 0, call.weights + k0};
        Terms terms = terms_for_weights(ch.w, ch.kc);
        // scan_rows always runs: it also finds each row's codes.
        const bool table = uses_differences(terms) && pack_table(ws, base, t, ch);
        if (!scan_rows(ws, base, t, ch, table) || !table) {
            pack_lane_codes(ws, base, t, ch);
            terms = Terms::products;
        } else {
            find_row_terms(ws, t, ch);
        }
        run_tile_chunk(terms, uses_differences(terms), ws, t, ch, false);
        if (base.m - k0 <= kChunk) break;
    }
    finish_tile(ws, t, f, false);
    store_tile(writer, ws, t);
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

// Needs what fast_path_serves checks: n >= 2, m >= 1, no NaN weight, and a
// kernel matrix at a double's alignment (the stores work in whole lines of
// elements).
TALVO_TARGET FastRun run(const WeightedCall& call) {
    const int32_t n = call.base.n;
    const Finals f{vd_set1(0.5), vd_set1(call.total), vd_set1(1.0)};
    Workspace ws;
    Writer writer(call.base.kernel, n);
    const Blocks b = blocks_for(call.base);
    for (int32_t j0 = 0; j0 < n; j0 = b.next(j0)) {
        if (call.base.m <= kWhole)
            run_block_whole(ws, writer, call, b, j0, f);
        else
            for (int32_t i0 = 0; i0 <= j0; i0 = b.next(i0))
                run_tile_chunked(ws, writer, call, make_tile(b, i0, j0), f);
    }
    writer.finish();
    return {call.base.m <= kWhole ? Body::weighted_one_chunk : Body::weighted_chunks, writer.streaming, false};
}

}  // namespace weighted_parts
}  // namespace

// Runs the fast path when it gives the literal bits for this call and
// returns what it did; otherwise returns Body::none having written nothing.
TALVO_TARGET FastRun weighted_ibs_fast(const WeightedCall& call) {
    using namespace weighted_parts;
    if (!fast_path_serves(call)) return {};
    return run(call);
}

}  // namespace TALVO_ISA
}  // namespace talvo
