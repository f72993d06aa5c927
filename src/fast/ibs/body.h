// IBS kernel, fast path. Body header (isa.h): one copy per instruction set.
//
// The literal steps add the terms t = 2 - |z_i - z_j| of a pair as doubles,
// in marker order, then halve the sum and divide it by M. While every partial
// sum is an integer of magnitude at most 2^53 (exactness.h) each addition is
// exact, so the sum is the exact integer sum of the terms. This path forms
// that integer in integer arithmetic, converts it exactly, and then performs
// the literal halving and division: the same two operations on the same
// double, hence the same bits and the same floating-point flags. Nothing else
// here touches a floating-point flag.
//
// Codes that span at most three consecutive values (0, 1, 2) go through
// thermometer bit-planes: sum t = 2M - sum over markers of
// popcount(x_i ^ x_j) + popcount(y_i ^ y_j). Other codes, when their bound
// allows, through 32-bit differences summed in 64 bits.
//
// Pairs are taken in tiles of individuals and markers in chunks, so that the
// rows of a tile stay in the caches while every pair of the tile is counted;
// integer sums of a tile live in a fixed array on the stack.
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
#include "counters.h"
#include "in_place.h"
#include "line_blocks.h"
#include "quotient.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace ibs_parts {

constexpr int kTile = 48;  // individuals per tile side

// The literal's last two steps, s * 0.5 / M, over s[0, count).
TALVO_INLINE void halve_and_divide(double* s, int count, const ByMarkers& by) {
    const double half = 0.5;
    int c = 0;
    const VD h = vd_set1(half);
    for (; c + 4 <= count; c += 4) vd_store(s + c, by.apply(vd_mul(vd_load(s + c), h)));
    for (; c < count; ++c) s[c] = by.apply(s[c] * half);
}

// ---- Codes within three consecutive values: bit-planes ------------------

constexpr int kRowWords = 2 * kChunkWords;  // x and y planes of a chunk
// The bit counts of a row's plane string, four words a step, need no
// gathering on the way.
static_assert(kRowWords / 4 <= kBitCountSteps, "bit counts would overflow");


// Hamming distances of short plane strings (NW words), one column at a time.
template <int NW, class Dist>
TALVO_TARGET void add_hamming_short(const uint64_t* a, const uint64_t* b, int count, bool first, Dist* out) {
    for (int c = 0; c < count; ++c) {
        const uint64_t* bc = b + c * NW;
        uint32_t d = first ? 0 : out[c];
        for (int w = 0; w < NW; ++w) d += popcount64(a[w] ^ bc[w]);
        out[c] = static_cast<Dist>(d);
    }
}

// Hamming distances between the plane string a and `count` strings at b
// (one after another), each nw words long, added to out[0, count), or
// stored there for the first chunk.
template <class Dist>
TALVO_TARGET void add_hamming_row(const uint64_t* a, const uint64_t* b, int count, int nw, bool first, Dist* out) {
    switch (nw) {
        case 1: return add_hamming_short<1>(a, b, count, first, out);
        case 2: return add_hamming_short<2>(a, b, count, first, out);
        case 3: return add_hamming_short<3>(a, b, count, first, out);
        default: break;
    }
    int c = 0;
    const int nv = nw / 4 * 4;
    for (; c + 4 <= count; c += 4) {
        const uint64_t* b0 = b + c * nw;
        const uint64_t* b1 = b0 + nw;
        const uint64_t* b2 = b1 + nw;
        const uint64_t* b3 = b2 + nw;
        VBits c0 = vbits_zero(), c1 = c0, c2 = c0, c3 = c0;
        for (int w = 0; w < nv; w += 4) {
            const VW va = vw_load(a + w);
            c0 = vbits_add(c0, vw_xor(va, vw_load(b0 + w)));
            c1 = vbits_add(c1, vw_xor(va, vw_load(b1 + w)));
            c2 = vbits_add(c2, vw_xor(va, vw_load(b2 + w)));
            c3 = vbits_add(c3, vw_xor(va, vw_load(b3 + w)));
        }
        VC sums = vc_lane_sums(vw_bit_counts(c0), vw_bit_counts(c1), vw_bit_counts(c2), vw_bit_counts(c3));
        int32_t rest[4] = {0, 0, 0, 0};
        for (int w = nv; w < nw; ++w) {
            rest[0] += static_cast<int32_t>(popcount64(a[w] ^ b0[w]));
            rest[1] += static_cast<int32_t>(popcount64(a[w] ^ b1[w]));
            rest[2] += static_cast<int32_t>(popcount64(a[w] ^ b2[w]));
            rest[3] += static_cast<int32_t>(popcount64(a[w] ^ b3[w]));
        }
        sums = vc_add(sums, vc_load(rest));
        store4(out + c, first ? sums : vc_add(load4(out + c), sums));
    }
    for (; c < count; ++c) {
        const uint64_t* bc = b + c * nw;
        uint32_t d = first ? 0 : out[c];
        for (int w = 0; w < nw; ++w) d += popcount64(a[w] ^ bc[w]);
        out[c] = static_cast<Dist>(d);
    }
}

// s = 2M - d[c], exactly, then halved and divided by M, for c in [c0, c1).
template <class Dist>
TALVO_TARGET void distances_to_values(const Dist* d, int c0, int c1, uint32_t two_m, const ByMarkers& by,
                                      double* out) {
    int c = c0;
    const VC tm = vc_set1(static_cast<int32_t>(two_m));
    for (; c + 4 <= c1; c += 4) vd_store(out + c, vd_from_u32(vc_sub(tm, load4(d + c))));
    for (; c < c1; ++c) out[c] = static_cast<double>(two_m - d[c]);
    halve_and_divide(out + c0, c1 - c0, by);
}

// The same for four distances at once.
TALVO_INLINE VD distances_to_values4(VC d, uint32_t two_m, const ByMarkers& by) {
    const VD exact = vd_from_u32(vc_sub(vc_set1(static_cast<int32_t>(two_m)), d));
    return by.apply(vd_mul(exact, vd_set1(0.5)));
}

// ---- Markers in one chunk: distances counted when the values are asked for
//
// The individuals of a tile are packed in groups of four (bitplanes.h), so
// that a 4 x 4 block of distances comes out of vector counts directly, one
// pair per 64-bit lane.

constexpr int kOneChunkMarkers = 256;
constexpr int kOneChunkGroupWords = 4 * 2 * words_for(kOneChunkMarkers);
// A block's bit counts take both planes' words without gathering.
static_assert(2 * words_for(kOneChunkMarkers) <= kBitCountSteps, "bit counts would overflow");

struct OneChunkTile {
    uint64_t rows[kTile / 4 * kOneChunkGroupWords];  // the row individuals of a tile
    uint64_t cols[kTile / 4 * kOneChunkGroupWords];  // its column individuals
};

// Distance of member a of row group ra and member b of column group cb.
TALVO_INLINE uint32_t group_distance(const GroupLayout& layout, const uint64_t* ra, int a, const uint64_t* cb,
                                     int b) {
    uint32_t d = 0;
    for (int e = 0; e < layout.planes * layout.words; ++e) d += popcount64(ra[4 * e + a] ^ cb[4 * e + b]);
    return d;
}

struct OneChunkValues {
    static constexpr bool kUnitDiagonal = true;
    GroupLayout layout;
    const uint64_t* rows;
    const uint64_t* cols;
    uint32_t two_m;
    ByMarkers by;
    TALVO_TARGET void row(int r, int c0, int c1, double* out) const {
        const uint64_t* ra = layout.group(rows, r);
        for (int c = c0; c < c1; ++c)
            out[c] = static_cast<double>(two_m - group_distance(layout, ra, r % 4, layout.group(cols, c), c % 4));
        halve_and_divide(out + c0, c1 - c0, by);
    }
    // A 4 x 4 block from vector counts: 2M - d, below 2^32, converts
    // exactly; then the literal halving and division.
    TALVO_TARGET void block4(int r, int c, VD out[4]) const {
        const uint64_t* ra = layout.group(rows, r);
        const uint64_t* cb = layout.group(cols, c);
        const int strings = layout.planes * layout.words;
        const VW tm = vw_set1(two_m);
        for (int a = 0; a < 4; ++a) {
            VBits counts = vbits_zero();
            for (int e = 0; e < strings; ++e)
                counts = vbits_add(counts, vw_xor(vw_set1(ra[4 * e + a]), vw_load(cb + 4 * e)));
            out[a] = by.apply(vd_mul(vd_from_small_u64(vw_sub(tm, vw_bit_counts(counts))), vd_set1(0.5)));
        }
    }
};

// noinline, here and below: a path's frame exists only while it runs.
TALVO_NOINLINE FastRun ibs_one_chunk(const KernelCall& call, int32_t base) {
    OneChunkTile t;
    TileWriter<kTile, kTile> writer(call.kernel, call.n);
    const GroupLayout layout{2, words_for(call.m)};
    OneChunkValues values{layout, t.rows, t.rows, 2u * static_cast<uint32_t>(call.m), ByMarkers::of(call.m)};
    const bool in_matrix = walk_tiles_one_chunk<kTile>(call, layout, base, t.rows, t.cols, writer, values);
    return {Body::ibs_one_chunk, writer.streaming, in_matrix};
}

// Packs rows first .. first + count - 1, markers k0 .. k0 + kc - 1, one plane
// string of nw words after another.
TALVO_TARGET void pack_rows(const KernelCall& call, int32_t first, int count, int32_t k0, int kc,
                            int32_t base, uint64_t* out) {
    const int nw = 2 * words_for(kc);
    for (int r = 0; r < count; ++r) pack_planes(call.row(first + r) + k0, kc, base, false, out + r * nw);
}

// ---- More chunks: distances summed per tile ----------------------------

template <class Dist, int Tile>
struct ChunkedTile {
    static constexpr int kTile = Tile;
    uint64_t rows[Tile * kRowWords];  // the row individuals, this chunk
    uint64_t cols[8 * kRowWords];     // a few column individuals
    Dist distance[Tile][Tile];        // sum of |z_i - z_j| so far
};

template <class Tile>
struct ChunkedValues {
    static constexpr bool kUnitDiagonal = true;
    const Tile* tile;
    uint32_t two_m;
    ByMarkers by;
    TALVO_TARGET void row(int r, int c0, int c1, double* out) const {
        distances_to_values(tile->distance[r], c0, c1, two_m, by, out);
    }
    TALVO_TARGET void block4(int r, int c, VD out[4]) const {
        for (int a = 0; a < 4; ++a) out[a] = distances_to_values4(load4(&tile->distance[r + a][c]), two_m, by);
    }
};

// Counts one chunk of one tile into its distance sums.
template <class Tile>
struct ChunkedCounter {
    const KernelCall& call;
    int32_t base;
    Tile* t;

    TALVO_TARGET void count(const TileChunk& c) {
        const int nw = 2 * words_for(c.kc);
        pack_rows(call, c.i0, c.ri, c.k0, c.kc, base, t->rows);
        if (c.diagonal) {
            ChunkPrefetch ahead(call, c.i0, c.ri, c.j0, 0, c.k0 + c.kc, c.next, c.ri);
            for (int r = 0; r + 1 < c.ri; ++r) {
                ahead.step();
                add_hamming_row(t->rows + r * nw, t->rows + (r + 1) * nw, c.ri - r - 1, nw, c.first,
                                &t->distance[r][r + 1]);
            }
            ahead.rest();
            return;
        }
        ChunkPrefetch ahead(call, c.i0, c.ri, c.j0, c.rj, c.k0 + c.kc, c.next, (c.rj + 7) / 8 * c.ri);
        for (int s0 = 0; s0 < c.rj; s0 += 8) {
            const int ns = least(8, c.rj - s0);
            pack_rows(call, c.j0 + s0, ns, c.k0, c.kc, base, t->cols);
            for (int r = 0; r < c.ri; ++r) {
                ahead.step();
                add_hamming_row(t->rows + r * nw, t->cols, ns, nw, c.first, &t->distance[r][s0]);
            }
        }
        ahead.rest();
    }
};

template <class Tile>
TALVO_NOINLINE FastRun ibs_chunked(const KernelCall& call, int32_t base, Body body) {
    Tile t;
    TileWriter<Tile::kTile, 0> writer(call.kernel, call.n);
    const ChunkedValues<Tile> values{&t, 2u * static_cast<uint32_t>(call.m), ByMarkers::of(call.m)};
    ChunkedCounter<Tile> counter{call, base, &t};
    walk_tiles_chunked<Tile::kTile, kChunkMarkers>(call, counter, writer, values);
    return {body, writer.streaming, false};
}

TALVO_TARGET FastRun ibs_planes(const KernelCall& call, int32_t base) {
    if (ibs_counts_in_place(call.kernel, call.n, call.m)) return ibs_in_place(call, base);
    if (line_blocks_take(call.kernel, call.n, call.m, 2)) return ibs_line_blocks(call, base);
    if (call.m <= kOneChunkMarkers) return ibs_one_chunk(call, base);
    if (call.m < 32768)  // D <= 2M < 2^16
        return ibs_chunked<ChunkedTile<uint16_t, 80>>(call, base, Body::ibs_tiles_16bit_sums);
    return ibs_chunked<ChunkedTile<uint32_t, 56>>(call, base, Body::ibs_tiles_32bit_sums);
}

// ---- Any other codes within the bound: 32-bit differences ---------------

constexpr int kWideTile = 32;
constexpr int kWideChunk = 1024;

struct WideTile {
    uint64_t distance[kWideTile][kWideTile];  // sum of |d| as unsigned 32-bit
};

// Sums of |z_i - z_j| (wrapping 32-bit, read as unsigned: at most 2^31) of
// row a against `count` rows, markers [0, kc), added to out[0, count).
TALVO_TARGET void add_wide_row(const int32_t* a, const int32_t* const* rows, int count, int kc,
                               uint64_t* out) {
    int c = 0;
    for (; c + 4 <= count; c += 4) {
        const int32_t* b[4] = {rows[c], rows[c + 1], rows[c + 2], rows[c + 3]};
        VW s[4];
        for (int q = 0; q < 4; ++q) s[q] = vw_zero();
        int k = 0;
        for (; k + 8 <= kc; k += 8) {
            const VC8 va = vc8_load(a + k);
            for (int q = 0; q < 4; ++q) s[q] = vw_add_u32_pairs(s[q], vc8_abs_diff(va, vc8_load(b[q] + k)));
        }
        for (int q = 0; q < 4; ++q) {
            uint64_t d = vw_sum(s[q]);
            for (int kk = k; kk < kc; ++kk) d += static_cast<uint32_t>(wrap_abs(wrap_sub(a[kk], b[q][kk])));
            out[c + q] += d;
        }
    }
    for (; c < count; ++c) {
        const int32_t* b = rows[c];
        uint64_t d = 0;
        for (int k = 0; k < kc; ++k) d += static_cast<uint32_t>(wrap_abs(wrap_sub(a[k], b[k])));
        out[c] += d;
    }
}

// s = 2M - distance, exact below 2^53 in magnitude (the caller checked the
// bound), then halved and divided by M.
struct WideValues {
    static constexpr bool kUnitDiagonal = true;
    const WideTile* tile;
    int64_t two_m;
    ByMarkers by;
    TALVO_TARGET void row(int r, int c0, int c1, double* out) const {
        for (int c = c0; c < c1; ++c)
            out[c] = static_cast<double>(two_m - static_cast<int64_t>(tile->distance[r][c]));
        halve_and_divide(out + c0, c1 - c0, by);
    }
    TALVO_TARGET void block4(int r, int c, VD out[4]) const {
        for (int a = 0; a < 4; ++a) {
            double sums[4];
            for (int q = 0; q < 4; ++q) sums[q] = static_cast<double>(two_m - static_cast<int64_t>(tile->distance[r + a][c + q]));
            out[a] = by.apply(vd_mul(vd_load(sums), vd_set1(0.5)));
        }
    }
};

// Counts one chunk of one tile into its sums of |d|.
struct WideCounter {
    const KernelCall& call;
    WideTile* t;

    TALVO_TARGET void count(const TileChunk& c) {
        if (c.first)
            for (int r = 0; r < c.ri; ++r)
                for (int q = 0; q < c.rj; ++q) t->distance[r][q] = 0;
        const int32_t* cols[kWideTile];
        for (int q = 0; q < c.rj; ++q) cols[q] = call.row(c.j0 + q) + c.k0;
        for (int r = 0; r < c.ri; ++r) {
            const int c0 = c.diagonal ? r + 1 : 0;
            add_wide_row(call.row(c.i0 + r) + c.k0, cols + c0, c.rj - c0, c.kc, &t->distance[r][c0]);
        }
    }
};

TALVO_NOINLINE FastRun ibs_wide(const KernelCall& call) {
    WideTile t;
    TileWriter<kWideTile, kWideTile> writer(call.kernel, call.n);
    const WideValues values{&t, 2 * static_cast<int64_t>(call.m), ByMarkers::of(call.m)};
    WideCounter counter{call, &t};
    walk_tiles_chunked<kWideTile, kWideChunk>(call, counter, writer, values);
    return {Body::ibs_differences, writer.streaming, false};
}

}  // namespace ibs_parts
}  // namespace

// Runs the fast path when it gives the literal bits for this call and
// returns what it did; otherwise returns Body::none having read no code
// beyond the scan and written nothing.
TALVO_TARGET FastRun ibs_fast(const KernelCall& call) {
    using namespace ibs_parts;
    // N < 2 reads no code at all, and M <= 0 gives 0/0 or -0.0: literal.
    if (call.n < 2 || call.m <= 0) return {};
    const CodeRange range =
        scan_codes(call.codes, static_cast<size_t>(call.n) * static_cast<size_t>(call.m));
    if (int64_t{range.hi} - int64_t{range.lo} <= 2) return ibs_planes(call, range.lo);
    if (!ibs_integer_sum_exact(call.m, ibs_term_bound(range.lo, range.hi))) return {};
    return ibs_wide(call);
}

}  // namespace TALVO_ISA
}  // namespace talvo
