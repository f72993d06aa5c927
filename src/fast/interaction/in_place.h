// Two-way interaction kernel, fast path for codes 0..2, counted in place:
// the caller's kernel matrix is the working space. Body header (isa.h),
// included by body.h.
//
// Until the last step the kernel matrix holds two things:
//   - at its start, one 64-bit cell per pair i <= j, the upper triangle
//     packed row after row (row i's cells j = i .. N-1 follow row i-1's):
//     S = sum d in the low 32 bits, R = (Q - S) / 2 = sum d (d - 1) / 2 in
//     the high 32 (both below 2^28 within the exactness bound, so a cell
//     adds as one 64-bit integer);
//   - after them, the bit-planes of every individual for one chunk of
//     markers, in groups of four (bitplanes.h), each packed once per chunk.
// Each chunk's S and R are counted per 2 x 4 block of pairs and added to the
// cells. Finally v = 1 + S (S + 1) / 2 - R, the exact integer of the literal
// steps (interaction_body.h), is stored at (i, j) and (j, i), pairs taken
// from the last to the first: the two elements a pair's value lands on lie
// at or after its cell in memory, where every cell has been read already.
#pragma once
#include <cstddef>
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../isa.h"
#include "../tiles/bitplanes.h"
#include "../tiles/in_place_plan.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace interaction_parts {

typedef uint64_t __attribute__((may_alias)) alias_cell;
typedef double __attribute__((may_alias)) alias_value;

struct CellsLayout {
    int32_t n;
    alias_cell* cells;
    uint64_t* planes;  // the groups of four, this chunk
    GroupLayout groups;
    int64_t chunk_markers;
    int tile;  // individuals per tile side, a multiple of 4

    // Cell of pair (i, j), i <= j.
    size_t cell(int32_t i, int32_t j) const {
        const size_t ui = static_cast<size_t>(i), un = static_cast<size_t>(n);
        return ui * un - ui * (ui - 1) / 2 + static_cast<size_t>(j - i);
    }

    // Laid out as in_place_plan.h says; the caller has checked that the
    // planes fit (interaction_counts_in_place).
    void plan(const KernelCall& call) {
        n = call.n;
        unsigned char* base = reinterpret_cast<unsigned char*>(call.kernel);
        cells = reinterpret_cast<alias_cell*>(base);
        const InPlaceSpace space = interaction_in_place_space(call.kernel, n);
        planes = reinterpret_cast<uint64_t*>(base + space.planes_offset);
        const int64_t fit = static_cast<int64_t>(space.plane_words);  // words per plane
        const int64_t need = (int64_t{call.m} + 63) / 64;
        const int64_t chunks = (need + fit - 1) / fit;
        const int32_t words = static_cast<int32_t>((need + chunks - 1) / chunks);
        groups = GroupLayout{2, words};
        chunk_markers = 64 * int64_t{words};
        // A tile's rows and columns (16 bytes per word and individual)
        // within about 256 KiB.
        const int32_t per_tile = 8192 / words / 4 * 4;
        tile = per_tile < 4 ? 4 : per_tile > 128 ? 128 : per_tile;
    }
};

// Rows of a register block against the four members of a column group: as
// many as the vector registers hold beside the block's counts (2 in 16, 4
// in 32).
constexpr int kCellRows = kVectorRegisters >= 32 ? 4 : 2;

// S and R of rows a .. a + Rows - 1 (members of group ra; a a multiple of
// Rows) against the four members of group cb, over the chunk's words, as
// S + R * 2^32 in 64-bit lanes, one per member of cb. The bit counts are
// gathered every kBitCountSteps words.
template <int Rows>
TALVO_INLINE void block_cells(const GroupLayout& groups, const uint64_t* ra, int a, const uint64_t* cb,
                              uint64_t out[Rows][4]) {
    const int words = groups.words;
    for (int w0 = 0; w0 < words; w0 += kBitCountSteps) {
        const int w1 = words - w0 < kBitCountSteps ? words : w0 + kBitCountSteps;
        VBits count[Rows][3];
        for (int q = 0; q < Rows; ++q) count[q][0] = count[q][1] = count[q][2] = vbits_zero();
        for (int w = w0; w < w1; ++w) {
            const uint64_t* u = ra + w * 8 + a;
            const uint64_t* v = cb + w * 8;
            const VW xb = vw_load(v), yb = vw_load(v + 4);
            for (int q = 0; q < Rows; ++q) count_plane_products(u[q], u[4 + q], xb, yb, count[q]);
        }
        for (int q = 0; q < Rows; ++q) {
            // S = A + B + 3C, R = B + 6C.
            const VW xx = vw_bit_counts(count[q][0]), xy = vw_bit_counts(count[q][1]);
            const VW yy = vw_bit_counts(count[q][2]);
            const VW yy3 = vw_add(yy, vw_add(yy, yy));
            const VW cell = vw_add(vw_add(vw_add(xx, xy), yy3), vw_shl<32>(vw_add(xy, vw_add(yy3, yy3))));
            vw_store(out[q], w0 == 0 ? cell : vw_add(vw_load(out[q]), cell));
        }
    }
}

// One chunk's S and R of every pair i <= j added to the cells (stored on the
// first chunk); the chunk's planes packed as `groups` says.
TALVO_TARGET void count_cells(const CellsLayout& layout, const GroupLayout& groups, bool first) {
    const int32_t n = layout.n, t = layout.tile;
    for (int32_t i0 = 0; i0 < n; i0 += t) {
        const int32_t ie = n - i0 < t ? n : i0 + t;
        for (int32_t j0 = i0; j0 < n; j0 += t) {
            const int32_t je = n - j0 < t ? n : j0 + t;
            for (int32_t i = i0; i < ie; i += kCellRows) {
                const uint64_t* ra = groups.group(layout.planes, i);
                const int32_t jstart = j0 == i0 ? i / 4 * 4 : j0;
                for (int32_t j = jstart; j < je; j += 4) {
                    uint64_t d[kCellRows][4];
                    block_cells<kCellRows>(groups, ra, i % 4, groups.group(layout.planes, j), d);
                    for (int q = 0; q < kCellRows && i + q < n; ++q) {
                        const int32_t ii = i + q;
                        alias_cell* row = layout.cells + layout.cell(ii, ii) - static_cast<size_t>(ii);
                        for (int c = 0; c < 4 && j + c < je; ++c) {
                            const int32_t jj = j + c;
                            if (jj < ii) continue;
                            row[jj] = first ? d[q][c] : row[jj] + d[q][c];
                        }
                    }
                }
            }
        }
    }
}

// v = 1 + S (S + 1) / 2 - R, exact in 64 bits and, within the bound, as a
// double.
TALVO_INLINE double cell_value(uint64_t cell) {
    const int64_t s = static_cast<int64_t>(cell & 0xffffffffu), r = static_cast<int64_t>(cell >> 32);
    return static_cast<double>(1 + s * (s + 1) / 2 - r);
}

TALVO_TARGET void cells_to_values(const KernelCall& call, const CellsLayout& layout) {
    alias_value* kernel = reinterpret_cast<alias_value*>(call.kernel);
    const size_t n = static_cast<size_t>(call.n);
    for (int32_t i = call.n; i-- > 0;) {
        const alias_cell* row = layout.cells + layout.cell(i, i) - static_cast<size_t>(i);
        const size_t ui = static_cast<size_t>(i);
        for (int32_t j = call.n; j-- > i;) {
            const size_t uj = static_cast<size_t>(j);
            const double v = cell_value(row[j]);  // read before either store covers it
            kernel[uj * n + ui] = v;
            kernel[ui * n + uj] = v;
        }
    }
}

// Codes 0..2, and interaction_counts_in_place true for the call.
TALVO_TARGET __attribute__((noinline)) void interaction_in_place(const KernelCall& call) {
    CellsLayout layout;
    layout.plan(call);
    const int64_t m = call.m;
    for (int64_t k0 = 0; k0 < m; k0 += layout.chunk_markers) {
        const int kc = static_cast<int>(m - k0 < layout.chunk_markers ? m - k0 : layout.chunk_markers);
        // The last chunk may be shorter: its planes as many words as it needs
        // (bits past kc are code 0, no product).
        const GroupLayout groups{2, words_for(kc)};
        pack_groups(call, groups, 0, call.n, static_cast<int32_t>(k0), kc, 0, layout.planes);
        count_cells(layout, groups, k0 == 0);
    }
    cells_to_values(call, layout);
}

}  // namespace interaction_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
