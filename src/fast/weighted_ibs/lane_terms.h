// The weighted IBS fast path: what a block of lanes (column individuals j)
// holds for one chunk of markers. Body header (isa.h), included by body.h.
//
// The table: for every marker k of the chunk, row code c in 0..2 and lane,
// the literal product (double)|c - z_j| * w_k itself. It is built once per
// block and chunk and shared by every row i that the block meets, so that a
// row's step at marker k is one address (its code picks one of the
// marker's three rows) and one load and addition per vector of lanes.
//
// Building it computes products that no pair may ask for (codes that no row
// has at that marker): with codes 0..2 and |w| < 2^1023 each is exact
// (0 * w, w, 2w) and raises no flag, so only such chunks have a table. Any
// other chunk keeps the lanes' codes, for the literal products formed pair
// by pair.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/double_bits.h"
#include "../isa.h"
#include "pair_rows.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace weighted_parts {

constexpr int kRowCodes = 3;  // row codes of the table: 0, 1, 2

constexpr int round_up4(int x) { return (x + 3) & ~3; }

// The lanes of a block: rows j0 .. j0 + width - 1.
struct Block {
    int32_t j0;
    int width;
    // Lanes a row can reach: a row on the block's diagonal starts past
    // itself, so its last vector may end up to kRowLanes - 1 lanes past the
    // block; those pad lanes repeat the last individual (pairs that exist).
    int reach() const { return round_up4(width + kRowLanes - 1); }
    int32_t individual(int c) const { return j0 + (c < width ? c : width - 1); }
};

// One block's terms for one chunk of markers, on the stack: kLanes lanes
// (plus pads) by kMarkers markers.
template <int kLanes, int kMarkers>
struct LaneTerms {
    static constexpr int kStride = kLanes + kRowLanes;  // lanes, with room for the pad lanes
    // table[k][c][lane]: (double)|c - z_lane| * w_k
    alignas(64) double table[kMarkers][kRowCodes][kStride];
    // codes[k][lane]: the lane's code, for the literal products
    alignas(64) int32_t codes[kMarkers][kStride];
    uint64_t lane_mask;  // bit k: some lane's code at marker k is not 0 (table only)
    bool table_ready;
    bool codes_ready;
};

// Whether the weights of a chunk allow a table: every |w| < 2^1023 (finite,
// and 2w finite). Bit tests only: no comparison that could raise a flag.
TALVO_TARGET bool weights_allow_table(const double* w, int kc) {
    bool fine = true;
    for (int k = 0; k < kc; ++k) fine = fine && (bits_of(w[k]) & kMagnitudeBits) < 0x7fe0000000000000ULL;
    return fine;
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

// The table of the block's lanes at markers [k0, k0 + kc): four lanes at a
// time, their codes at four markers turned so that one vector holds one
// marker's four lanes, then the three products of each. False (the table
// unusable) when a lane's code lies outside 0..2.
template <int kLanes, int kMarkers>
TALVO_TARGET bool build_table(LaneTerms<kLanes, kMarkers>& t, const PairRows& rows, const Block& b, int32_t k0,
                              int kc, const double* w) {
    const VD one = vd_set1(1.0), two = vd_set1(2.0);
    static_assert(LaneTerms<kLanes, kMarkers>::kStride >= round_up4(kLanes + kRowLanes - 1), "room for every lane a row reaches");
    uint64_t mask = 0;
    for (int g = 0; g < b.reach(); g += 4) {
        const int32_t* z[4];
        for (int x = 0; x < 4; ++x) {
            z[x] = rows.row_codes(b.individual(g + x)) + k0;
            bool outside = false;
            mask |= scan_codes(z[x], kc, &outside);
            if (outside) return false;
        }
        int k = 0;
        for (; k + 4 <= kc; k += 4) {
            VD d[4];
            for (int x = 0; x < 4; ++x) d[x] = vd_from_codes(z[x] + k);
            vd_transpose(d[0], d[1], d[2], d[3]);
            for (int q = 0; q < 4; ++q) {
                // |c - z| for c = 0, 1, 2 (exact small integers), times w.
                const VD wk = vd_set1(w[k + q]);
                vd_store(&t.table[k + q][0][g], vd_mul(d[q], wk));
                vd_store(&t.table[k + q][1][g], vd_mul(vd_abs(vd_sub(one, d[q])), wk));
                vd_store(&t.table[k + q][2][g], vd_mul(vd_sub(two, d[q]), wk));
            }
        }
        for (; k < kc; ++k)
            for (int c = 0; c < kRowCodes; ++c)
                for (int x = 0; x < 4; ++x) {
                    const int32_t a = c > z[x][k] ? c - z[x][k] : z[x][k] - c;
                    t.table[k][c][g + x] = static_cast<double>(a) * w[k];
                }
    }
    t.lane_mask = mask;
    return true;
}

// The lanes' codes at markers [k0, k0 + kc), for the literal products.
template <int kLanes, int kMarkers>
TALVO_TARGET void gather_lane_codes(LaneTerms<kLanes, kMarkers>& t, const PairRows& rows, const Block& b,
                                    int32_t k0, int kc) {
    for (int c = 0; c < b.reach(); ++c) {
        const int32_t* z = rows.row_codes(b.individual(c)) + k0;
        for (int k = 0; k < kc; ++k) t.codes[k][c] = z[k];
    }
    t.codes_ready = true;
}

// The block's terms for the chunk: the table where the weights and the
// lanes' codes allow it; the codes are gathered only when a row needs them.
template <int kLanes, int kMarkers>
TALVO_TARGET void prepare_lanes(LaneTerms<kLanes, kMarkers>& t, const PairRows& rows, const Block& b,
                                int32_t k0, int kc, const double* w) {
    t.codes_ready = false;
    t.table_ready = weights_allow_table(w, kc) && build_table(t, rows, b, k0, kc, w);
}

}  // namespace weighted_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
