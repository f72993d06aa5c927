// The weighted IBS fast path, written once over the four-lane primitives.
//
// Included inside a per-instruction-set namespace (see weighted_ibs_avx2.cpp
// and weighted_ibs_portable.cpp) after the call types, <cstring> and that
// set's VD/VC primitives; it defines run(). Everything here is static or a
// type of that namespace, so each instruction set gets its own copy.
//
// Exactness, in short (docs/numerics.md says it at length): every lane holds
// one pair and adds that pair's terms in marker order, one addition per
// marker, so every sum sees exactly the operations of the literal steps.
// Where a chunk of markers has allele counts 0..2 at every packed row and
// weights that are finite with |w| < 2^1023, the term |d| * w is formed as
// |z_i * w - z_j * w| (signed like w): every operation in it is exact, so it
// is the product of the literal step bit for bit and raises no flag; and
// markers at which every row of a block of pairs has code 0 add +0.0 to
// every sum of the block, which changes no sum and raises no flag, so they
// are skipped. Any other chunk forms wrap_abs(z_i - z_j) converted to double
// times w, the literal product itself, at every marker.

constexpr int kTileRows = 32;                   // individuals i of a tile
constexpr int kTileCols = kTileRows;            // individuals j of a tile (same blocks)
constexpr int kStride = kTileCols + 4;          // packed columns, room for pad lanes
constexpr int kChunk = 32;                      // markers packed at a time (one mask word)
constexpr int kRowsPerBlock = 2;                // register block: rows i ...
constexpr int kVectorsPerBlock = 4;             // ... times vectors of four j

// Everything a call works in, on its own stack: one tile's running sums and
// one chunk of its packed rows. About 27 KiB, whatever N and M are.
struct Workspace {
    alignas(32) double acc[kTileRows][kStride];  // running sum s of pair (i0 + r, j0 + c)
    union {
        struct {  // allele counts: z * w
            alignas(32) double rows[kTileRows][kChunk];  // rows i, marker-contiguous
            alignas(32) double cols[kChunk][kStride];    // rows j, individual-contiguous
        } z;
        struct {  // any codes: the codes of rows j
            alignas(32) int32_t cols[kChunk][kStride];
        } c;
    };
    const int32_t* row_codes[kTileRows];  // any codes: rows i of the chunk, in place
    double sign[kChunk];             // -0.0 where the weight is negative, else +0.0
    uint32_t row_mask[kTileRows];    // bit k: code of row i at marker k0 + k is not 0
    uint32_t col_mask[kStride];      // the same for the packed j lanes
};

// Pairs (i0 + r, j0 + c), r < ti, c < tj. A diagonal tile (j0 == i0) holds
// the pairs of one block among themselves, c > r. Lanes at columns tj and
// beyond repeat individual j0 + tj - 1, so they repeat pairs that exist.
struct Tile {
    int32_t i0, ti, j0, tj;
    bool diagonal;
    int packed_cols;
};

enum class Terms {
    allele_counts,           // exact differences, weights >= 0
    allele_counts_negative,  // exact differences, some weight negative
    any_codes,               // literal products, finite weights
    any_codes_nan,           // literal products, some weight infinite or NaN
};

static inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

static inline int round_up4(int x) { return (x + 3) & ~3; }

static inline int popcount32(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

static inline int lowest_bit(uint32_t x) { return __builtin_ctz(x); }

// ---- packing one chunk of markers ----

static bool allele_counts_only(const int32_t* z, int kc) {
    int k = 0;
    for (; k + 4 <= kc; k += 4)
        if (!codes_are_allele_counts(z + k)) return false;
    for (; k < kc; ++k)
        if (static_cast<uint32_t>(z[k]) > 2u) return false;
    return true;
}

static uint32_t nonzero_mask(const int32_t* z, int kc) {
    uint32_t mask = 0;
    int k = 0;
    for (; k + 4 <= kc; k += 4) mask |= nonzero_bits(z + k) << k;
    for (; k < kc; ++k) mask |= static_cast<uint32_t>(z[k] != 0) << k;
    return mask;
}

// What the weights of a chunk allow. Bit tests only: no comparison that
// could raise a flag on a NaN.
struct ChunkWeights {
    bool differences;  // all finite with |w| < 2^1023, so 2w does not overflow
    bool negative;     // some sign bit set
    bool nonfinite;    // some infinity or NaN: a term may be NaN
};

static ChunkWeights classify_weights(const double* w, int kc) {
    ChunkWeights c{true, false, false};
    for (int k = 0; k < kc; ++k) {
        const uint64_t b = bits_of(w[k]);
        const uint64_t magnitude = b & 0x7fffffffffffffffULL;
        c.differences = c.differences && magnitude < 0x7fe0000000000000ULL;
        c.negative = c.negative || (b >> 63) != 0;
        c.nonfinite = c.nonfinite || magnitude >= 0x7ff0000000000000ULL;
    }
    return c;
}

static const int32_t* tile_row(const KernelCall& base, int32_t i, int32_t k0) {
    return base.row(i) + k0;
}

// Individual of packed j lane c (pad lanes repeat the tile's last one).
static int32_t lane_individual(const Tile& t, int c) {
    return t.j0 + (c < t.tj ? c : t.tj - 1);
}

// z * w for rows i and j of the chunk; false (with nothing converted for the
// offending row) when some code lies outside 0..2.
static bool pack_allele_counts(Workspace& ws, const KernelCall& base, const Tile& t,
                               const double* w, int32_t k0, int kc) {
    for (int r = 0; r < t.ti; ++r) {
        const int32_t* z = tile_row(base, t.i0 + r, k0);
        if (!allele_counts_only(z, kc)) return false;
        double* out = ws.z.rows[r];
        int k = 0;
        for (; k + 4 <= kc; k += 4) vd_store(out + k, vd_mul(vd_from_codes(z + k), vd_load(w + k)));
        for (; k < kc; ++k) out[k] = static_cast<double>(z[k]) * w[k];
        ws.row_mask[r] = nonzero_mask(z, kc);
    }
    for (int g = 0; g < t.packed_cols; g += 4) {
        const int32_t* z[4];
        for (int x = 0; x < 4; ++x) {
            z[x] = tile_row(base, lane_individual(t, g + x), k0);
            if (g + x < t.tj && !allele_counts_only(z[x], kc)) return false;
            ws.col_mask[g + x] = nonzero_mask(z[x], kc);
        }
        int k = 0;
        for (; k + 4 <= kc; k += 4) {
            const VD wk = vd_load(w + k);
            VD a = vd_mul(vd_from_codes(z[0] + k), wk);
            VD b = vd_mul(vd_from_codes(z[1] + k), wk);
            VD c = vd_mul(vd_from_codes(z[2] + k), wk);
            VD d = vd_mul(vd_from_codes(z[3] + k), wk);
            vd_transpose(a, b, c, d);
            vd_store(&ws.z.cols[k][g], a);
            vd_store(&ws.z.cols[k + 1][g], b);
            vd_store(&ws.z.cols[k + 2][g], c);
            vd_store(&ws.z.cols[k + 3][g], d);
        }
        for (; k < kc; ++k)
            for (int x = 0; x < 4; ++x) ws.z.cols[k][g + x] = static_cast<double>(z[x][k]) * w[k];
    }
    return true;
}

// Any codes: rows j transposed; rows i are read where they are.
static void pack_codes(Workspace& ws, const KernelCall& base, const Tile& t, int32_t k0, int kc) {
    for (int r = 0; r < t.ti; ++r) ws.row_codes[r] = tile_row(base, t.i0 + r, k0);
    for (int c = 0; c < t.packed_cols; ++c) {
        const int32_t* z = tile_row(base, lane_individual(t, c), k0);
        for (int k = 0; k < kc; ++k) ws.c.cols[k][c] = z[k];
    }
}

static Terms pack_chunk(Workspace& ws, const WeightedCall& call, const Tile& t, int32_t k0, int kc) {
    const double* w = call.weights + k0;
    const ChunkWeights weights = classify_weights(w, kc);
    if (weights.differences && pack_allele_counts(ws, call.base, t, w, k0, kc)) {
        if (!weights.negative) return Terms::allele_counts;
        for (int k = 0; k < kc; ++k) ws.sign[k] = (bits_of(w[k]) >> 63) != 0 ? -0.0 : 0.0;
        return Terms::allele_counts_negative;
    }
    pack_codes(ws, call.base, t, k0, kc);
    return weights.nonfinite ? Terms::any_codes_nan : Terms::any_codes;
}

// ---- register blocks: RI rows i by RJ vectors of four j, one chunk ----

#define TALVO_UNROLL _Pragma("GCC unroll 16")

template <int RI, int RJ>
struct Sums {
    VD a[RI][RJ];
};

template <int RI, int RJ>
static inline void load_sums(Sums<RI, RJ>& s, const Workspace& ws, int r, int c, bool first) {
    TALVO_UNROLL for (int x = 0; x < RI; ++x)
        TALVO_UNROLL for (int y = 0; y < RJ; ++y)
            s.a[x][y] = first ? vd_zero() : vd_load(&ws.acc[r + x][c + 4 * y]);
}

template <int RI, int RJ>
static inline void store_sums(const Sums<RI, RJ>& s, Workspace& ws, int r, int c) {
    TALVO_UNROLL for (int x = 0; x < RI; ++x)
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) vd_store(&ws.acc[r + x][c + 4 * y], s.a[x][y]);
}

// Marker k of the chunk for allele counts: s += |z_i w - z_j w|, given w's sign.
template <int RI, int RJ, bool kNegative>
static inline void difference_step(Sums<RI, RJ>& s, const Workspace& ws, int r, int c, int k) {
    VD zj[RJ];
    TALVO_UNROLL for (int y = 0; y < RJ; ++y) zj[y] = vd_load(&ws.z.cols[k][c + 4 * y]);
    TALVO_UNROLL for (int x = 0; x < RI; ++x) {
        const VD zi = vd_set1(ws.z.rows[r + x][k]);
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) {
            VD term = vd_abs(vd_sub(zi, zj[y]));
            if (kNegative) term = vd_xor(term, vd_set1(ws.sign[k]));
            s.a[x][y] = vd_add(s.a[x][y], term);
        }
    }
}

template <int RI, int RJ, bool kNegative>
static void difference_block(Workspace& ws, int r, int c, int kc, bool first) {
    Sums<RI, RJ> s;
    load_sums(s, ws, r, c, first);
    uint32_t markers = 0;  // markers where some row of the block has a code other than 0
    for (int x = 0; x < RI; ++x) markers |= ws.row_mask[r + x];
    for (int q = 0; q < 4 * RJ; ++q) markers |= ws.col_mask[c + q];
    if (4 * popcount32(markers) <= 3 * kc) {
        while (markers != 0) {
            const int k = lowest_bit(markers);
            markers &= markers - 1;
            difference_step<RI, RJ, kNegative>(s, ws, r, c, k);
        }
    } else {
        for (int k = 0; k < kc; ++k) difference_step<RI, RJ, kNegative>(s, ws, r, c, k);
    }
    store_sums(s, ws, r, c);
}

// Any codes and weights: s += (double) wrap_abs(z_i - z_j) * w at every marker.
// When a term can be NaN, s + term with both NaN must give s's NaN, as the
// literal steps' addition with s as its first operand does. A compiler may
// swap the operands of an addition (it may also drop an operation whose
// result a selection would discard, and its flags with it), so those chunks
// add with the operand order fixed.
template <int RI, int RJ, bool kNaNTerms>
static void product_block(Workspace& ws, int r, int c, int kc, bool first, const double* w) {
    Sums<RI, RJ> s;
    load_sums(s, ws, r, c, first);
    for (int k = 0; k < kc; ++k) {
        const VD wk = vd_set1(w[k]);
        VC zj[RJ];
        TALVO_UNROLL for (int y = 0; y < RJ; ++y) zj[y] = vc_load(&ws.c.cols[k][c + 4 * y]);
        TALVO_UNROLL for (int x = 0; x < RI; ++x) {
            const VC zi = vc_set1(ws.row_codes[r + x][k]);
            TALVO_UNROLL for (int y = 0; y < RJ; ++y) {
                const VD term = vd_mul(vd_abs_diff(zi, zj[y]), wk);
                s.a[x][y] = kNaNTerms ? vd_add_in_order(s.a[x][y], term) : vd_add(s.a[x][y], term);
            }
        }
    }
    store_sums(s, ws, r, c);
}

template <int RI, int RJ>
static void run_block(Terms terms, Workspace& ws, int r, int c, int kc, bool first, const double* w) {
    switch (terms) {
        case Terms::allele_counts: difference_block<RI, RJ, false>(ws, r, c, kc, first); break;
        case Terms::allele_counts_negative: difference_block<RI, RJ, true>(ws, r, c, kc, first); break;
        case Terms::any_codes: product_block<RI, RJ, false>(ws, r, c, kc, first, w); break;
        case Terms::any_codes_nan: product_block<RI, RJ, true>(ws, r, c, kc, first, w); break;
    }
}

template <int RI>
static void run_block_width(int vectors, Terms terms, Workspace& ws, int r, int c, int kc,
                            bool first, const double* w) {
    switch (vectors) {
        case 1: run_block<RI, 1>(terms, ws, r, c, kc, first, w); break;
        case 2: run_block<RI, 2>(terms, ws, r, c, kc, first, w); break;
        case 3: run_block<RI, 3>(terms, ws, r, c, kc, first, w); break;
        default: run_block<RI, kVectorsPerBlock>(terms, ws, r, c, kc, first, w); break;
    }
}

static inline int vectors_for(int columns) {
    const int v = round_up4(columns) / 4;
    return v < kVectorsPerBlock ? v : kVectorsPerBlock;
}

// The lanes of row r of a diagonal tile: columns r + 1 .. tj - 1, in vectors
// of four from r + 1 (the last one reaching at most three pad lanes past tj).
static void run_chunk(Terms terms, Workspace& ws, const Tile& t, int kc, bool first, const double* w) {
    if (t.diagonal) {
        for (int r = 0; r + 1 < t.tj; ++r)
            for (int c = r + 1; c < t.tj;) {
                const int v = vectors_for(t.tj - c);
                run_block_width<1>(v, terms, ws, r, c, kc, first, w);
                c += 4 * v;
            }
        return;
    }
    for (int r = 0; r < t.ti; r += kRowsPerBlock)
        for (int c = 0; c < t.packed_cols; c += 4 * kVectorsPerBlock) {
            const int v = vectors_for(t.packed_cols - c);
            if (r + kRowsPerBlock <= t.ti)
                run_block_width<kRowsPerBlock>(v, terms, ws, r, c, kc, first, w);
            else
                run_block_width<1>(v, terms, ws, r, c, kc, first, w);
        }
}

// ---- pair values and stores ----

// v = 1 - (s * 0.5) / total on four lanes, each lane the literal three steps.
struct Finals {
    VD half, total, one;
};

static inline VD finish_lanes(double* s, const Finals& f) {
    const VD v = vd_sub(f.one, vd_div(vd_mul(vd_load(s), f.half), f.total));
    vd_store(s, v);
    return v;
}

// The first `count` lanes of v (count < 4), without a copy loop.
static inline void store_first(double* out, VD v, int count) {
    double lanes[4];
    vd_store(lanes, v);
    if (count > 0) out[0] = lanes[0];
    if (count > 1) out[1] = lanes[1];
    if (count > 2) out[2] = lanes[2];
}

// Finishes lanes c0, c0 + 4, ... of tile row r and stores those before
// column `limit` into `out` (row r's part of the kernel row, from column 0).
static void finish_row(Workspace& ws, int r, int c0, int limit, double* out, const Finals& f) {
    for (int c = c0; c < limit; c += 4) {
        const VD v = finish_lanes(&ws.acc[r][c], f);
        if (c + 4 <= limit)
            vd_store(out + c, v);
        else
            store_first(out + c, v, limit - c);
    }
}

// Each pair value goes to (i, j) and (j, i). The (i, j) side is stored as it
// is finished, row by row; the (j, i) side is transposed through registers
// four by four, so it too is written row by row. A diagonal tile writes its
// block: the pairs above the diagonal, their mirror images, and 1.0 between.
static void finish_and_store(Workspace& ws, const Tile& t, const KernelCall& base, double total) {
    const Finals f{vd_set1(0.5), vd_set1(total), vd_set1(1.0)};
    double* kernel = base.kernel;
    if (t.diagonal) {
        for (int r = 0; r < t.tj; ++r)
            finish_row(ws, r, r + 1, t.tj, kernel + base.index(t.i0 + r, t.i0), f);
        for (int a = 0; a < t.tj; ++a) {
            double* out = kernel + base.index(t.i0 + a, t.i0);
            for (int b = 0; b < a; ++b) out[b] = ws.acc[b][a];
            out[a] = 1.0;
        }
        return;
    }
    for (int r = 0; r < t.ti; ++r)
        finish_row(ws, r, 0, t.tj, kernel + base.index(t.i0 + r, t.j0), f);
    int r = 0;
    for (; r + 4 <= t.ti; r += 4)
        for (int c = 0; c < t.tj; c += 4) {
            VD a = vd_load(&ws.acc[r][c]), b = vd_load(&ws.acc[r + 1][c]);
            VD d = vd_load(&ws.acc[r + 2][c]), e = vd_load(&ws.acc[r + 3][c]);
            vd_transpose(a, b, d, e);
            const VD column[4] = {a, b, d, e};
            for (int y = 0; y < 4 && c + y < t.tj; ++y)
                vd_store(kernel + base.index(t.j0 + c + y, t.i0 + r), column[y]);
        }
    for (; r < t.ti; ++r)
        for (int c = 0; c < t.tj; ++c) kernel[base.index(t.j0 + c, t.i0 + r)] = ws.acc[r][c];
}

// Needs n >= 2 and m >= 1.
static void run(const WeightedCall& call) {
    const KernelCall& base = call.base;
    const int32_t n = base.n, m = base.m;
    Workspace ws;
    for (int32_t i0 = 0; i0 < n; i0 += kTileRows) {
        for (int32_t j0 = i0; j0 < n; j0 += kTileCols) {
            Tile t;
            t.i0 = i0;
            t.ti = n - i0 < kTileRows ? n - i0 : kTileRows;
            t.j0 = j0;
            t.tj = n - j0 < kTileCols ? n - j0 : kTileCols;
            t.diagonal = j0 == i0;
            t.packed_cols = round_up4(t.diagonal ? t.tj + 3 : t.tj);
            for (int32_t k0 = 0; k0 < m; k0 += kChunk) {
                const int kc = m - k0 < kChunk ? m - k0 : kChunk;
                const Terms terms = pack_chunk(ws, call, t, k0, kc);
                run_chunk(terms, ws, t, kc, k0 == 0, call.weights + k0);
            }
            finish_and_store(ws, t, base, call.total);
        }
    }
}
