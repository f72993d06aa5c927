// IBS kernel, fast path for codes within three consecutive values, counted
// in place: the caller's kernel matrix is the working space. Body header
// (isa.h), included by body.h.
//
// The kernel matrix is N*N doubles, and nothing it holds before the call
// matters. Until the last step it holds two things:
//   - at its start, the distance sums D(i, j) = sum |z_i - z_j| of every
//     pair as an N x N matrix of 16-bit (2M < 2^16) or 32-bit integers,
//     row-major like the kernel;
//   - after them, the bit-planes of every row for one chunk of markers, each
//     row packed once per chunk (not once per tile, as a stack-sized tile
//     would need).
// Every pair's distance is then counted once per chunk, in 2 x 4 blocks,
// into the upper triangle of the sums; the last chunk also mirrors the
// total into the lower triangle. Finally the sums become the literal values
// (2M - D) * 0.5 / M, element by element from the end of the matrix to its
// start: an element's double covers the sums of elements at or after it
// (8 bytes against 2 or 4), which have all been read by then. The diagonal is
// set to 1.0 and no sum is read for it.
//
// The values are those of the literal steps: each pair's terms add up to the
// exact integer 2M - D (every partial sum is an integer below 2^33), which
// is then halved and divided by M as the literal steps do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../fast_run.h"
#include "../isa.h"
#include "../tiles/bitplanes.h"
#include "../tiles/in_place_plan.h"
#include "counters.h"
#include "quotient.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace ibs_parts {

// Stores of the working values, which share the caller's storage with
// doubles: through types that may alias anything.
typedef uint16_t __attribute__((may_alias)) alias_u16;
typedef uint32_t __attribute__((may_alias)) alias_u32;
typedef uint64_t __attribute__((may_alias)) alias_u64;
typedef double __attribute__((may_alias)) alias_double;

constexpr int kInPlaceTile = 128;       // individuals per tile side

// Where the working values lie in the kernel matrix, and how the markers
// are cut into chunks.
struct InPlaceLayout {
    int32_t n, m;
    unsigned char* sums;    // n*n sums of sum_bytes each
    alias_u64* planes;      // n rows of row_words words, this chunk
    int32_t words;          // words per plane and chunk (a multiple of 4)
    int64_t chunk_markers;  // 64 * words
    size_t row_words;       // 2 * words: plane x, then plane y

    // Laid out as in_place_plan.h says; the caller has checked that the
    // planes fit (ibs_counts_in_place).
    void plan(const KernelCall& call) {
        n = call.n;
        m = call.m;
        sums = reinterpret_cast<unsigned char*>(call.kernel);
        const InPlaceSpace space = ibs_in_place_space(call.kernel, n, m);
        planes = reinterpret_cast<alias_u64*>(sums + space.planes_offset);
        // Words per plane that fit for every row (a multiple of 4), no
        // more than the markers need; chunks of equal size.
        const int64_t fit = static_cast<int64_t>(space.plane_words);
        const int64_t need = (int64_t{m} + 63) / 64;
        const int64_t chunks = (need + fit - 1) / fit;
        const int64_t per_chunk = (need + chunks - 1) / chunks;
        words = static_cast<int32_t>((per_chunk + 3) / 4 * 4);
        chunk_markers = 64 * int64_t{words};
        row_words = 2 * static_cast<size_t>(words);
    }

    const alias_u64* row(int32_t i) const { return planes + static_cast<size_t>(i) * row_words; }
};

// Packs markers [k0, k0 + kc) of every row; the words past the chunk's last
// marker are zero in both planes (code base: no distance).
TALVO_TARGET void pack_all_rows(const KernelCall& call, const InPlaceLayout& layout, int64_t k0, int32_t kc,
                                int32_t base) {
    const int32_t used = words_for(kc);
    for (int32_t i = 0; i < call.n; ++i) {
        uint64_t* out = const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(layout.row(i)));
        pack_planes(call.row(i) + k0, kc, base, false, out, layout.words, 1);
        for (int32_t w = used; w < layout.words; ++w) {
            out[w] = 0;
            out[layout.words + w] = 0;
        }
    }
}

// Rows of a register block against four columns: as many as the vector
// registers hold beside the block's counts (2 x 4 pairs in 16, 4 x 4 in 32).
constexpr int kBlockRows = kVectorRegisters >= 32 ? 4 : 2;

// Distances of rows a[0 .. Rows) against rows b[0..3] over `words` words (a
// multiple of 8): lane c of d[r] for rows a[r] and b[c]. Each step takes a
// string of kStringWords words of every row; the bit counts are gathered
// into 64-bit totals every kBitCountSteps steps.
template <int Rows>
TALVO_INLINE void block_distances(const alias_u64* const a[Rows], const alias_u64* const b[4], size_t words,
                                  VC d[Rows]) {
    constexpr size_t kFlushWords = kStringWords * static_cast<size_t>(kBitCountSteps);
    for (int r = 0; r < Rows; ++r) d[r] = vc_set1(0);
    for (size_t w0 = 0; w0 < words; w0 += kFlushWords) {
        const size_t w1 = words - w0 < kFlushWords ? words : w0 + kFlushWords;
        VSBits count[Rows][4];
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < 4; ++c) count[r][c] = vsbits_zero();
        for (size_t w = w0; w < w1; w += kStringWords) {
            VS x[Rows];
            for (int r = 0; r < Rows; ++r) x[r] = vs_load(a[r] + w);
            for (int c = 0; c < 4; ++c) {
                const VS y = vs_load(b[c] + w);
                for (int r = 0; r < Rows; ++r) count[r][c] = vsbits_add(count[r][c], vs_xor(x[r], y));
            }
        }
        // Each flush's counts summed at once (below 2^32, no 32-bit sum wraps).
        for (int r = 0; r < Rows; ++r)
            d[r] = vc_add(d[r], vc_lane_sums(vw_string_counts(count[r][0]), vw_string_counts(count[r][1]),
                                             vw_string_counts(count[r][2]), vw_string_counts(count[r][3])));
    }
}

// One chunk's distances of every pair i < j added to the sums (stored on the
// first chunk), and on the last chunk mirrored to (j, i). Blocks of
// kBlockRows rows by four columns; a block row whose four pairs all lie
// above the diagonal adds them as one vector.
template <class Sum>
TALVO_TARGET void count_chunk(const InPlaceLayout& layout, bool first, bool last) {
    typedef Sum __attribute__((may_alias)) alias_sum;
    alias_sum* sums = reinterpret_cast<alias_sum*>(layout.sums);
    const int32_t n = layout.n;
    const size_t un = static_cast<size_t>(n);
    for (int32_t i0 = 0; i0 < n; i0 += kInPlaceTile) {
        const int32_t ie = n - i0 < kInPlaceTile ? n : i0 + kInPlaceTile;
        for (int32_t j0 = i0; j0 < n; j0 += kInPlaceTile) {
            const int32_t je = n - j0 < kInPlaceTile ? n : j0 + kInPlaceTile;
            for (int32_t i = i0; i < ie; i += kBlockRows) {
                const alias_u64* a[kBlockRows];
                for (int r = 0; r < kBlockRows; ++r) a[r] = layout.row(i + r < n ? i + r : i);
                // In the diagonal tile, from the block holding column i + 1.
                const int32_t jstart = j0 == i0 ? (i + 1) / 4 * 4 : j0;
                for (int32_t j = jstart; j < je; j += 4) {
                    const alias_u64* b[4];
                    for (int c = 0; c < 4; ++c) b[c] = layout.row(j + c < je ? j + c : j);
                    VC d[kBlockRows];
                    block_distances<kBlockRows>(a, b, layout.row_words, d);
                    for (int r = 0; r < kBlockRows; ++r) {
                        const int32_t ii = i + r;
                        if (ii >= n) break;
                        const size_t row = static_cast<size_t>(ii) * un;
                        alias_sum* at = sums + row + static_cast<size_t>(j);
                        const bool whole = j > ii && j + 4 <= je;
                        if (whole && !last) {
                            store4(at, first ? d[r] : vc_add(load4(at), d[r]));
                            continue;
                        }
                        uint32_t dist[4];
                        vc_store_u32(dist, d[r]);
                        for (int c = 0; c < 4; ++c) {
                            const int32_t jj = j + c;
                            if (jj >= je) break;
                            if (jj <= ii) continue;
                            const Sum total = static_cast<Sum>(first ? dist[c] : at[c] + dist[c]);
                            at[c] = total;
                            if (last) sums[static_cast<size_t>(jj) * un + static_cast<size_t>(ii)] = total;
                        }
                    }
                }
            }
        }
    }
}

// The sums of elements [t0, t1) of the kernel matrix, none on the diagonal,
// turned into their values, from t1 - 1 down to t0.
template <class Sum>
TALVO_TARGET void sums_to_values(alias_double* kernel, size_t t0, size_t t1, uint32_t two_m, const ByMarkers& by) {
    typedef Sum __attribute__((may_alias)) alias_sum;
    const alias_sum* sums = reinterpret_cast<const alias_sum*>(kernel);
    size_t t = t1;
    const double half = 0.5;
    // Four at a time: 2M - D below 2^32 converts exactly and raises nothing;
    // the halving and the division are the literal steps'.
    const VC tm = vc_set1(static_cast<int32_t>(two_m));
    const VD h = vd_set1(half);
    while (t - t0 >= 4) {
        t -= 4;
        const VC d = sizeof(Sum) == 2 ? vc_load_u16(sums + t) : vc_load_u32(sums + t);
        const VD s = vd_from_u32(vc_sub(tm, d));
        // All four sums are read before the store covers them.
        vd_store_any(kernel + t, by.apply(vd_mul(s, h)));
    }
    while (t > t0) {
        --t;
        double s = static_cast<double>(two_m - static_cast<uint32_t>(sums[t]));
        s = s * half;
        kernel[t] = by.apply(s);
    }
}

template <class Sum>
TALVO_TARGET void finish_in_place(const KernelCall& call) {
    alias_double* kernel = reinterpret_cast<alias_double*>(call.kernel);
    const size_t n = static_cast<size_t>(call.n);
    const uint32_t two_m = 2u * static_cast<uint32_t>(call.m);
    const ByMarkers by = ByMarkers::of(call.m);
    for (size_t i = n; i-- > 0;) {
        const size_t d = i * n + i;
        sums_to_values<Sum>(kernel, d + 1, i * n + n, two_m, by);
        sums_to_values<Sum>(kernel, i * n, d, two_m, by);
        kernel[d] = 1.0;
    }
}

template <class Sum>
TALVO_TARGET __attribute__((noinline)) void ibs_in_place_with(const KernelCall& call, int32_t base) {
    InPlaceLayout layout;
    layout.plan(call);
    const int64_t m = call.m;
    for (int64_t k0 = 0; k0 < m; k0 += layout.chunk_markers) {
        const int32_t kc = static_cast<int32_t>(m - k0 < layout.chunk_markers ? m - k0 : layout.chunk_markers);
        pack_all_rows(call, layout, k0, kc, base);
        count_chunk<Sum>(layout, k0 == 0, k0 + kc == m);
    }
    finish_in_place<Sum>(call);
}

// Codes in [base, base + 2], and ibs_counts_in_place true for the call.
TALVO_TARGET FastRun ibs_in_place(const KernelCall& call, int32_t base) {
    // D <= 2M: 16 bits while 2M < 2^16 (ibs_sum_bytes).
    if (ibs_sum_bytes(call.m) == sizeof(uint16_t)) {
        ibs_in_place_with<uint16_t>(call, base);
        return {Body::ibs_in_place_16bit_sums, false, false};
    }
    ibs_in_place_with<uint32_t>(call, base);
    return {Body::ibs_in_place_32bit_sums, false, false};
}

}  // namespace ibs_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
