// Two-way interaction kernel, fast path for codes 0..2 and a few markers (up
// to kLineMaxWords words of bit-planes): the values of 8 x 8 blocks of pairs
// straight from registers into the kernel matrix (tiles/line_block_walk.h).
// Body header (isa.h), included by body.h.
//
// A line of values is eight row individuals against one column individual,
// from the bit counts of the plane products (bitplanes.h) A = |xx|,
// B = |xy|, C = |yy|: S = A + B + 3C and Q = A + 3B + 15C (body.h), so
// 2v = 2 + 2S + S^2 - Q = S^2 + A - B - 9C + 2, an even integer, positive
// and far below 2^52 for this few markers. Added to the representation of
// c = 2^51, whose ulp is 1/2, it gives that of c + v, and c subtracted from
// that (in [c, 2c]: exact) leaves v, the exact integer of the literal steps,
// with no flag raised.
#pragma once
#include <cstdint>

#include "../../core/double_bits.h"
#include "../../core/kernel_call.h"
#include "../fast_run.h"
#include "../isa.h"
#include "../tiles/bitplanes.h"
#include "../tiles/line_block_walk.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace interaction_parts {

// Strings: x and y planes of each word, one after the other.
template <int Strings>
struct InteractionLines {
    VLW two_plus_offset;  // 2 + the representation of c
    VLD offset;           // c

    // 2v, plus the representation of c.
    template <class Columns>
    TALVO_INLINE VLW count(const VLW rows[Strings], const Columns& cols, int t) const {
        VLBits xx = vlbits_zero(), xy = vlbits_zero(), yy = vlbits_zero();
        for (int e = 0; e < Strings; e += 2) {
            const VLW xc = vlw_set1(cols.word(e, t)), yc = vlw_set1(cols.word(e + 1, t));
            xx = vlbits_add(xx, vlw_and(rows[e], xc));
            xy = vlbits_add(xy, vlw_xor(vlw_and(rows[e], yc), vlw_and(rows[e + 1], xc)));
            yy = vlbits_add(yy, vlw_and(rows[e + 1], yc));
        }
        const VLW a = vlw_bit_counts(xx), b = vlw_bit_counts(xy), c = vlw_bit_counts(yy);
        const VLW s = vlw_add(vlw_add(a, b), vlw_add(c, vlw_shl<1>(c)));
        const VLW linear = vlw_sub(vlw_sub(a, b), vlw_add(c, vlw_shl<3>(c)));
        return vlw_add(vlw_add(vlw_mul_low32(s, s), linear), two_plus_offset);
    }
    // A count of 0 gives +0.0 - c: exact.
    TALVO_INLINE VLD value(VLW twice) const { return vld_sub(vld_from_bits(twice), offset); }
};
// A line's bit counts take every word without gathering.
static_assert(kLineMaxWords <= kLineBitCountSteps, "bit counts would overflow");

template <int Strings>
TALVO_NOINLINE bool interaction_line_walk(const KernelCall& call) {
    const uint64_t offset = uint64_t{1023 + 51} << 52;  // 2^51
    const InteractionLines<Strings> values{vlw_set1(offset + 2), vld_set1(from_bits(offset))};
    return walk_line_blocks<Strings>(call, 0, values);
}

// Codes 0..2 within the exactness bound, and line_blocks_take for the call's
// two planes.
TALVO_TARGET FastRun interaction_line_blocks(const KernelCall& call) {
    bool streamed = false;
    switch (words_for(call.m)) {
        case 1: streamed = interaction_line_walk<2>(call); break;
        case 2: streamed = interaction_line_walk<4>(call); break;
        case 3: streamed = interaction_line_walk<6>(call); break;
        default: streamed = interaction_line_walk<8>(call); break;
    }
    static_assert(kLineMaxWords == 4, "one case per number of words");
    return {Body::interaction_line_blocks, streamed, true};
}

}  // namespace interaction_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
