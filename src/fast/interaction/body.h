// Two-way interaction kernel, fast path. Body header (isa.h): one copy per
// instruction set.
//
// With the marker products d_k = z_i,k z_j,k, the literal steps form
// v = 1 + sum d_k + sum over l < k of d_l d_k in doubles. When every code
// lies in -2..2 and M is within the bound of exactness.h, every value those
// steps form is an integer of magnitude at most 2^53: each operation is
// exact and raises no flag, and v is the exact integer
//   v = 1 + S + (S^2 - Q) / 2,   S = sum d_k,  Q = sum d_k^2,
// whatever the order. This path forms S and Q from bit-planes, v in 64-bit
// integers, and converts v exactly: the same bits, and no flag, as the
// literal steps. Other codes, or more markers, take the literal steps.
//
// Planes (bitplanes.h): codes 0..2 give x = [z >= 1], y = [z >= 2]; codes
// -2..2 the planes of |z| and the sign plane n = [z < 0]. For two individuals
// at one marker, with xx = x_i x_j, yy = y_i y_j, xy = x_i y_j ^ y_i x_j,
//   |d| = xx + xy + 3 yy,   d^2 = xx + 3 xy + 15 yy,
// and d is negative where e = n_i ^ n_j. So, with A = popcount(xx) and so on
// over the markers, and An = popcount(xx & e) and so on,
//   S = A + B + 3C - 2 (An + Bn + 3 Cn),   Q = A + 3B + 15C.
//
// Individuals are packed in groups of four (bitplanes.h), so that one 256-bit
// vector counts four pairs at once, one per 64-bit lane.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../../core/exactness.h"
#include "../../core/marker_chunks.h"
#include "../fast_run.h"
#include "../isa.h"
#include "../tiles/bitplanes.h"
#include "../tiles/code_scan.h"
#include "../tiles/tile_store.h"
#include "../tiles/tile_walk.h"
#include "in_place.h"
#include "line_blocks.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace interaction_parts {

// S and Q of one pair: member a of row group ra, member b of column group cb.
TALVO_TARGET void pair_sums(const GroupLayout& layout, const uint64_t* ra, int a, const uint64_t* cb, int b,
                            int64_t* s, int64_t* q) {
    uint32_t xx = 0, xy = 0, yy = 0, xxn = 0, xyn = 0, yyn = 0;
    const int stride = 4 * layout.planes;
    for (int w = 0; w < layout.words; ++w) {
        const uint64_t* u = ra + w * stride + a;
        const uint64_t* v = cb + w * stride + b;
        const uint64_t m_xx = u[0] & v[0], m_yy = u[4] & v[4], m_xy = (u[0] & v[4]) ^ (u[4] & v[0]);
        xx += popcount64(m_xx);
        xy += popcount64(m_xy);
        yy += popcount64(m_yy);
        if (layout.planes == 3) {
            const uint64_t e = u[8] ^ v[8];
            xxn += popcount64(m_xx & e);
            xyn += popcount64(m_xy & e);
            yyn += popcount64(m_yy & e);
        }
    }
    *s = int64_t{xx} + xy + 3 * int64_t{yy} - 2 * (int64_t{xxn} + xyn + 3 * int64_t{yyn});
    *q = int64_t{xx} + 3 * int64_t{xy} + 15 * int64_t{yy};
}

// v = 1 + S + (S^2 - Q) / 2: exact in 64 bits (|S| <= 2^27), and as a double
// (|v| <= 2^53, the caller checked the bound).
TALVO_INLINE double pair_value(int64_t s, int64_t q) {
    return static_cast<double>(1 + s + (s * s - q) / 2);
}

// S and Q (64-bit lanes: the four members of column group cb) of `rows`
// members of row group ra, starting at member a0 (rows is 1 or 2).
template <int Planes, int Rows>
TALVO_INLINE void group_sums(const GroupLayout& layout, const uint64_t* ra, int a0, const uint64_t* cb, VW s[],
                             VW q[]) {
    constexpr int stride = 4 * Planes;
    VBits count[Rows][6];  // xx, xy, yy, and (3 planes) where negative
    for (int a = 0; a < Rows; ++a)
        for (int k = 0; k < 6; ++k) count[a][k] = vbits_zero();
    for (int w = 0; w < layout.words; ++w) {
        const uint64_t* u = ra + w * stride + a0;
        const uint64_t* v = cb + w * stride;
        const VW xb = vw_load(v), yb = vw_load(v + 4);
        for (int a = 0; a < Rows; ++a) {
            const PlaneProducts p = count_plane_products(u[a], u[4 + a], xb, yb, count[a]);
            if constexpr (Planes == 3) {
                const VW e = vw_xor(vw_set1(u[8 + a]), vw_load(v + 8));
                count[a][3] = vbits_add(count[a][3], vw_and(p.xx, e));
                count[a][4] = vbits_add(count[a][4], vw_and(p.xy, e));
                count[a][5] = vbits_add(count[a][5], vw_and(p.yy, e));
            }
        }
    }
    for (int a = 0; a < Rows; ++a) {
        const VW xx = vw_bit_counts(count[a][0]), xy = vw_bit_counts(count[a][1]);
        const VW yy = vw_bit_counts(count[a][2]);
        const VW yy3 = vw_add(yy, vw_add(yy, yy));
        VW sum = vw_add(vw_add(xx, xy), yy3);
        if constexpr (Planes == 3) {
            const VW yyn = vw_bit_counts(count[a][5]);
            const VW neg = vw_add(vw_add(vw_bit_counts(count[a][3]), vw_bit_counts(count[a][4])),
                                  vw_add(yyn, vw_add(yyn, yyn)));
            sum = vw_sub(sum, vw_add(neg, neg));
        }
        s[a] = sum;
        const VW xy3 = vw_add(xy, vw_add(xy, xy));
        const VW yy15 = vw_sub(vw_shl<4>(yy), yy);
        q[a] = vw_add(vw_add(xx, xy3), yy15);
    }
}

// S and Q of the 4 x 4 pairs of row group ra and column group cb.
TALVO_TARGET void block_sums(const GroupLayout& layout, const uint64_t* ra, const uint64_t* cb, VW s[4], VW q[4]) {
    if (layout.planes == 2) {
        group_sums<2, 2>(layout, ra, 0, cb, s, q);
        group_sums<2, 2>(layout, ra, 2, cb, s + 2, q + 2);
    } else {
        for (int a = 0; a < 4; ++a) group_sums<3, 1>(layout, ra, a, cb, s + a, q + a);
    }
}

// ---- Markers of one chunk: pair values counted when asked for ------------

constexpr int kOneChunkMarkers = 128;
constexpr int kOneChunkTile = 48;
constexpr int kOneChunkGroupWords = 4 * 3 * words_for(kOneChunkMarkers);

struct OneChunkValues {
    static constexpr bool kUnitDiagonal = false;
    GroupLayout layout;
    const uint64_t* rows;
    const uint64_t* cols;
    TALVO_TARGET void row(int r, int c0, int c1, double* out) const {
        const uint64_t* ra = layout.group(rows, r);
        for (int c = c0; c < c1; ++c) {
            int64_t s, q;
            pair_sums(layout, ra, r % 4, layout.group(cols, c), c % 4, &s, &q);
            out[c] = pair_value(s, q);
        }
    }
    // v = (2 + 2S + S^2 - Q) * 0.5: 2v is below 2^51 in magnitude for this
    // few markers, so it converts exactly, and the halving is exact too.
    TALVO_TARGET void block4(int r, int c, VD out[4]) const {
        VW s[4], q[4];
        block_sums(layout, layout.group(rows, r), layout.group(cols, c), s, q);
        const VW two = vw_set1(2);
        for (int a = 0; a < 4; ++a) {
            const VW twice = vw_add(vw_add(two, vw_add(s[a], s[a])), vw_sub(vw_mul_low32(s[a], s[a]), q[a]));
            out[a] = vd_mul(vd_from_small_i64(twice), vd_set1(0.5));
        }
    }
};

TALVO_NOINLINE FastRun interaction_one_chunk(const KernelCall& call, int planes) {
    uint64_t rows[kOneChunkTile / 4 * kOneChunkGroupWords];
    uint64_t cols[kOneChunkTile / 4 * kOneChunkGroupWords];
    TileWriter<kOneChunkTile, kOneChunkTile> writer(call.kernel, call.n);
    const GroupLayout layout{planes, words_for(call.m)};
    OneChunkValues values{layout, rows, rows};
    const bool in_matrix = walk_tiles_one_chunk<kOneChunkTile>(call, layout, 0, rows, cols, writer, values);
    return {Body::interaction_one_chunk, writer.streaming, in_matrix};
}

// ---- More markers: S and R summed over chunks, per tile -------------------
//
// Per pair the tile keeps S and R = (Q - S) / 2 = sum d (d - 1) / 2, which is
// a whole number, never negative; then v = 1 + S + (S^2 - Q) / 2
// = 1 + S (S + 1) / 2 - R. While both fit, they share one 32-bit word,
// S * 2^16 + R: R in the low 16 bits (0 <= R < 2^16), S signed in the high 16
// (-2^15 <= S < 2^15), so that a tile holds twice the pairs and the codes of
// each individual are read half as often. The marker product d = z_i z_j of
// codes -2..2 lies in -4..4, so a marker adds at most 10 to R (d = -4: codes
// -2 against 2) and moves S by at most 4; the word holds the worst pair up to
// the marker count below, and one marker more would not fit.

constexpr int kSumChunk = 256;
constexpr int kChunkGroupWords = 4 * 3 * words_for(kSumChunk);
constexpr int32_t kMostRPerMarker = 10;  // d (d - 1) / 2 at d = -4
constexpr int32_t kMostSPerMarker = 4;   // |d| at d = 4 or -4
constexpr int32_t kPackedUpTo = 0xffff / kMostRPerMarker < 0x7fff / kMostSPerMarker
                                    ? 0xffff / kMostRPerMarker
                                    : 0x7fff / kMostSPerMarker;  // markers: 6553, R binds
static_assert(kPackedUpTo * kMostRPerMarker <= 0xffff && (kPackedUpTo + 1) * kMostRPerMarker > 0xffff,
              "the packed word's R holds the worst pair up to kPackedUpTo markers, and no more");
// group_sums takes a chunk's words without gathering its bit counts.
static_assert(words_for(kSumChunk) <= kBitCountSteps, "bit counts would overflow");
static_assert(words_for(kOneChunkMarkers) <= kBitCountSteps, "bit counts would overflow");

// at[0..3] (+)= the low 32 bits of the four 64-bit lanes of v.
TALVO_INLINE void accumulate4(int32_t* at, VW v, bool first) {
    const VC d = vc_low_halves(v);
    vc_store_u32(at, first ? d : vc_add(vc_load(at), d));
}

template <int Tile, bool Packed>
struct TileSums {
    static constexpr int kTile = Tile;
    int32_t s[Tile][Tile];              // S * 2^16 + R when packed, else S (|S| <= 2^27)
    int32_t r[Packed ? 1 : Tile][Tile];  // R <= 10M <= 2^29 when not packed

    // The same for pairs (i, j .. j + 3), S and R in 64-bit lanes.
    TALVO_INLINE void add4(int i, int j, VW ds, VW dr, bool first) {
        if (Packed) {
            accumulate4(&s[i][j], vw_add(vw_shl<16>(ds), dr), first);
        } else {
            accumulate4(&s[i][j], ds, first);
            accumulate4(&r[Packed ? 0 : i][j], dr, first);
        }
    }
    TALVO_INLINE void add(int i, int j, int64_t ds, int64_t dr, bool first) {
        if (Packed) {
            const int32_t d = static_cast<int32_t>(ds * 65536 + dr);
            s[i][j] = first ? d : s[i][j] + d;
        } else {
            s[i][j] = static_cast<int32_t>(ds + (first ? 0 : s[i][j]));
            r[i][j] = static_cast<int32_t>(dr + (first ? 0 : r[i][j]));
        }
    }
    TALVO_INLINE double value(int i, int j) const {
        int64_t sum, rest;
        if (Packed) {
            rest = s[i][j] & 0xffff;
            sum = (int64_t{s[i][j]} - rest) / 65536;
        } else {
            sum = s[i][j];
            rest = r[Packed ? 0 : i][j];
        }
        return static_cast<double>(1 + sum * (sum + 1) / 2 - rest);
    }
};

template <class Sums>
struct ChunkedValues {
    static constexpr bool kUnitDiagonal = false;
    const Sums* sums;
    TALVO_TARGET void row(int r, int c0, int c1, double* out) const {
        for (int c = c0; c < c1; ++c) out[c] = sums->value(r, c);
    }
    TALVO_TARGET void block4(int r, int c, VD out[4]) const {
        for (int a = 0; a < 4; ++a) {
            double v[4];
            for (int q = 0; q < 4; ++q) v[q] = sums->value(r + a, c + q);
            out[a] = vd_load(v);
        }
    }
};

// Adds S and R of row group ra against column group cb to the sums of tile
// rows r0.. and columns c0.. (4 x 4 where the tile has them).
template <class Sums>
TALVO_TARGET void add_block_sums(const GroupLayout& layout, const uint64_t* ra, const uint64_t* cb, int r0,
                                 int rows, int c0, int cols, bool first, Sums* sums) {
    if (rows == 4 && cols == 4) {
        VW s[4], q[4];
        block_sums(layout, ra, cb, s, q);
        for (int a = 0; a < 4; ++a) sums->add4(r0 + a, c0, s[a], vw_shr<1>(vw_sub(q[a], s[a])), first);
        return;
    }
    for (int a = 0; a < rows; ++a)
        for (int b = 0; b < cols; ++b) {
            int64_t s, q;
            pair_sums(layout, ra, a, cb, b, &s, &q);
            sums->add(r0 + a, c0 + b, s, (q - s) / 2, first);
        }
}

// Counts one chunk of one tile into its sums S and R.
template <class Sums>
struct ChunkedCounter {
    static constexpr int kTile = Sums::kTile;
    const KernelCall& call;
    int planes;
    Sums* sums;
    uint64_t* rows;  // kTile / 4 groups of kChunkGroupWords, each side
    uint64_t* cols;

    TALVO_TARGET void count(const TileChunk& c) {
        const GroupLayout layout{planes, words_for(c.kc)};
        pack_groups(call, layout, c.i0, c.ri, c.k0, c.kc, 0, rows);
        const uint64_t* cg = rows;
        if (!c.diagonal) {
            pack_groups(call, layout, c.j0, c.rj, c.k0, c.kc, 0, cols);
            cg = cols;
        }
        const int blocks = (c.ri + 3) / 4 * ((c.rj + 3) / 4);
        ChunkPrefetch ahead(call, c.i0, c.ri, c.j0, c.diagonal ? 0 : c.rj, c.k0 + c.kc, c.next, blocks);
        for (int r0 = 0; r0 < c.ri; r0 += 4)
            for (int c0 = c.diagonal ? r0 : 0; c0 < c.rj; c0 += 4) {
                ahead.step();
                add_block_sums(layout, layout.group(rows, r0), layout.group(cg, c0), r0, least(4, c.ri - r0), c0,
                               least(4, c.rj - c0), c.first, sums);
            }
        ahead.rest();
    }
};

template <class Sums>
TALVO_NOINLINE FastRun interaction_chunked(const KernelCall& call, int planes, Body body) {
    uint64_t rows[Sums::kTile / 4 * kChunkGroupWords];
    uint64_t cols[Sums::kTile / 4 * kChunkGroupWords];
    Sums sums;
    ChunkedCounter<Sums> counter{call, planes, &sums, rows, cols};
    TileWriter<Sums::kTile, 0> writer(call.kernel, call.n);
    const ChunkedValues<Sums> values{&sums};
    walk_tiles_chunked<Sums::kTile, kSumChunk>(call, counter, writer, values);
    return {body, writer.streaming, false};
}

}  // namespace interaction_parts
}  // namespace

// Runs the fast path when it gives the literal bits for this call and
// returns what it did; otherwise returns Body::none having read no code
// beyond the scan and written nothing.
TALVO_TARGET FastRun interaction_fast(const KernelCall& call) {
    using namespace interaction_parts;
    // M <= 0 makes every element 1.0 without reading a code: literal.
    if (call.n < 1 || call.m <= 0) return {};
    const CodeRange range =
        scan_codes(call.codes, static_cast<size_t>(call.n) * static_cast<size_t>(call.m));
    if (range.lo < -2 || range.hi > 2) return {};
    const uint32_t largest = static_cast<uint32_t>(-range.lo > range.hi ? -range.lo : range.hi);
    if (!interaction_integer_exact(call.m, largest)) return {};
    const int planes = range.lo < 0 ? 3 : 2;
    if (planes == 2 && interaction_counts_in_place(call.kernel, call.n, call.m)) {
        interaction_in_place(call);
        return {Body::interaction_in_place, false, false};
    }
    if (planes == 2 && line_blocks_take(call.kernel, call.n, call.m, 2)) return interaction_line_blocks(call);
    if (call.m <= kOneChunkMarkers) return interaction_one_chunk(call, planes);
    if (call.m <= kPackedUpTo)
        return interaction_chunked<TileSums<56, true>>(call, planes, Body::interaction_packed_sums);
    return interaction_chunked<TileSums<40, false>>(call, planes, Body::interaction_separate_sums);
}

}  // namespace TALVO_ISA
}  // namespace talvo
