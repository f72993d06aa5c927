// IBS kernel, fast path for a few markers (up to kLineMaxWords words of
// bit-planes): the values of 8 x 8 blocks of pairs straight from registers
// into the kernel matrix (tiles/line_block_walk.h). Body header (isa.h),
// included by body.h.
//
// A line of values is eight row individuals against one column individual:
// the distances D are the bit counts of the XOR of the rows' planes with the
// column's, its words broadcast; the sum of the terms is the exact integer
// k = 2M - D (body.h), and the value is the literal k * 0.5 / M: by the bits
// of 2^(51 - e) when M = 2^e (exactness.h, the same bits and no flag), by
// the literal product and division otherwise.
#pragma once
#include <cstdint>

#include "../../core/double_bits.h"
#include "../../core/exactness.h"
#include "../../core/kernel_call.h"
#include "../fast_run.h"
#include "../isa.h"
#include "../tiles/bitplanes.h"
#include "../tiles/line_block_walk.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace ibs_parts {

template <int Strings, bool ByBits>
struct IbsLines {
    VLW top;        // 2M, plus (ByBits) the representation of the offset
    VLD offset;     // ByBits: 2^(51 - e)
    VLD half, markers;

    // k = 2M - D, plus (ByBits) the representation of the offset.
    template <class Columns>
    TALVO_INLINE VLW count(const VLW rows[Strings], const Columns& cols, int t) const {
        VLBits counts = vlbits_zero();
        for (int e = 0; e < Strings; ++e) counts = vlbits_add(counts, vlw_xor(rows[e], vlw_set1(cols.word(e, t))));
        return vlw_sub(top, vlw_bit_counts(counts));
    }
    // A count of 0 gives +0.0 - 2^(51 - e) or 0 * 0.5 / M: exact either way.
    TALVO_INLINE VLD value(VLW k) const {
        if (ByBits) return vld_sub(vld_from_bits(k), offset);
        return vld_div(vld_mul(vld_from_small_i64(k), half), markers);
    }
};
// A line's bit counts take every string without gathering.
static_assert(2 * kLineMaxWords <= kLineBitCountSteps, "bit counts would overflow");

template <int Strings, bool ByBits>
TALVO_NOINLINE bool ibs_line_walk(const KernelCall& call, int32_t base) {
    const uint64_t two_m = 2 * static_cast<uint64_t>(call.m);
    const uint64_t offset = ByBits ? ibs_value_offset_bits(call.m) : 0;
    const IbsLines<Strings, ByBits> values{vlw_set1(offset + two_m), vld_set1(from_bits(offset)), vld_set1(0.5),
                                           vld_set1(static_cast<double>(call.m))};
    return walk_line_blocks<Strings>(call, base, values);
}

template <bool ByBits>
TALVO_TARGET bool ibs_line_words(const KernelCall& call, int32_t base) {
    switch (words_for(call.m)) {
        case 1: return ibs_line_walk<2, ByBits>(call, base);
        case 2: return ibs_line_walk<4, ByBits>(call, base);
        case 3: return ibs_line_walk<6, ByBits>(call, base);
        default: return ibs_line_walk<8, ByBits>(call, base);
    }
}
static_assert(kLineMaxWords == 4, "one case per number of words");

// Codes within three consecutive values from base, and line_blocks_take for
// the call's two planes.
TALVO_TARGET FastRun ibs_line_blocks(const KernelCall& call, int32_t base) {
    const bool streamed = ibs_divides_by_product(call.m) ? ibs_line_words<true>(call, base)
                                                         : ibs_line_words<false>(call, base);
    return {Body::ibs_line_blocks, streamed, true};
}

}  // namespace ibs_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
