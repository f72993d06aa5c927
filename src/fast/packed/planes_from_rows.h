// Packed 2-bit rows of a block (one row per marker, four calls to a byte) to
// the bodies' own forms: bit-planes per individual, or one code byte per
// call. Body header (isa.h), after the copy's lanes header.
//
// The rows are read 64 markers by 32 bytes (128 individuals) at a time:
// four 64 x 64 bit matrices side by side, one per 64-bit lane, each the
// 64 markers' bits of 32 individuals. Transposed, bit position 2i of a row
// becomes the word of individual i's low bits over the 64 markers, 2i + 1
// the word of its high bits. Per call (low, high): 00 two copies of allele
// 1, 10 one, 11 none, 01 missing. So, counting allele 1,
//   x = ~low, y = ~low & ~high,
// and counting allele 2, x = high, y = low & high; missing = low & ~high,
// and both forms give x = y = 0 at a missing call. Only exclusive-or and and
// are needed, which every lanes header has.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../isa.h"
#include "packed_block.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace packed_parts {

using packed::MarkerMasks;
using packed::RowBlock;
using packed::StripeTask;

// One round of the transpose: the off-diagonal J x J blocks of every 2J x 2J
// block swapped.
template <int J>
TALVO_INLINE void transpose_round(VW* a, uint64_t mask) {
    const VW m = vw_set1(mask);
    for (int k = 0; k < 64; k += 2 * J) {
        for (int q = k; q < k + J; ++q) {
            const VW t = vw_and(vw_xor(vw_shr<J>(a[q]), a[q + J]), m);
            a[q + J] = vw_xor(a[q + J], t);
            a[q] = vw_xor(a[q], vw_shl<J>(t));
        }
    }
}

// Four 64 x 64 bit matrices (a[r], bit c: row r, column c) transposed in
// place.
TALVO_TARGET void transpose64(VW* a) {
    transpose_round<32>(a, 0x00000000ffffffffULL);
    transpose_round<16>(a, 0x0000ffff0000ffffULL);
    transpose_round<8>(a, 0x00ff00ff00ff00ffULL);
    transpose_round<4>(a, 0x0f0f0f0f0f0f0f0fULL);
    transpose_round<2>(a, 0x3333333333333333ULL);
    transpose_round<1>(a, 0x5555555555555555ULL);
}

// Rows 64 w .. 64 w + 63 of the block, the 32 bytes from byte `byte` on.
TALVO_INLINE void load_rows(const RowBlock& rows, int32_t w, int64_t byte, VW* a) {
    const uint8_t* p = rows.rows + static_cast<size_t>(64 * w) * static_cast<size_t>(rows.stride) + byte;
    for (int r = 0; r < 64; ++r) {
        uint64_t q[4];
        std::memcpy(q, p + static_cast<size_t>(r) * static_cast<size_t>(rows.stride), sizeof q);
        a[r] = vw_load(q);
    }
}

// Planes of word w for four individuals (one per lane) from their low and
// high words.
struct CallPlanes {
    VW x, y, called;
};

TALVO_INLINE CallPlanes planes_of(VW low, VW high, const MarkerMasks& masks, int32_t w) {
    const VW ones = vw_set1(~uint64_t{0});
    const VW flip = vw_set1(masks.flip[w]);
    const VW keep = vw_set1(masks.keep[w]);
    const VW not_low = vw_xor(low, ones);
    const VW x1 = not_low, y1 = vw_and(not_low, vw_xor(high, ones));
    const VW x2 = high, y2 = vw_and(low, high);
    const VW missing = vw_and(low, vw_xor(high, ones));
    VW x = vw_xor(x1, vw_and(vw_xor(x1, x2), flip));
    VW y = vw_xor(y1, vw_and(vw_xor(y1, y2), flip));
    // x and y are 0 at a missing call, so the fill is an exclusive-or.
    x = vw_xor(x, vw_and(missing, vw_set1(masks.fill_x[w])));
    y = vw_xor(y, vw_and(missing, vw_set1(masks.fill_y[w])));
    return {vw_and(x, keep), vw_and(y, keep), vw_and(vw_xor(missing, ones), keep)};
}

// Bits 0..7 of b as bytes 0..7, each 0 or 1.
TALVO_INLINE uint64_t bytes_of_bits(uint64_t b) {
    const uint64_t spread = (b * 0x0101010101010101ULL) & 0x8040201008040201ULL;
    return ((spread + 0x7f7f7f7f7f7f7f7fULL) & 0x8080808080808080ULL) >> 7;
}

// Every call word of the stripe: for each word w of 64 markers and each
// individual r of the stripe, sink.put(r, w, x, y, called).
template <class Sink>
TALVO_INLINE void for_each_stripe_word(const StripeTask& task, Sink& sink) {
    const int32_t words = (task.rows.markers + 63) / 64;
    VW a[64];
    for (int32_t w = 0; w < words; ++w) {
        load_rows(task.rows, w, task.first / 4, a);
        transpose64(a);
        for (int i = 0; i < 32; ++i) {
            const CallPlanes p = planes_of(a[2 * i], a[2 * i + 1], task.masks, w);
            uint64_t x[4], y[4], called[4];
            vw_store(x, p.x);
            vw_store(y, p.y);
            vw_store(called, p.called);
            for (int t = 0; t < 4; ++t) {
                const int64_t r = task.first + 32 * t + i;
                if (r >= task.first + task.count) continue;
                sink.put(r, w, x[t], y[t], called[t]);
                if (task.called != nullptr) task.called[r] += popcount64(called[t]);
            }
        }
    }
}

struct PlaneSink {
    const packed::PlaneBlock& planes;
    TALVO_INLINE void put(int64_t r, int32_t w, uint64_t x, uint64_t y, uint64_t called) const {
        const int32_t c = w / packed::kChunkWords, wc = w % packed::kChunkWords;
        uint64_t* g = planes.group(c, r / 4) + static_cast<size_t>(wc * planes.planes) * 4 + r % 4;
        g[0] = x;
        g[4] = y;
        if (planes.planes == 3) g[8] = called;
    }
};

struct CodeSink {
    const packed::CodeBlock& codes;
    bool missing_code;
    TALVO_INLINE void put(int64_t r, int32_t w, uint64_t x, uint64_t y, uint64_t called) const {
        const uint64_t absent = missing_code ? ~called : 0;
        uint8_t* out = codes.codes + static_cast<size_t>(r) * static_cast<size_t>(codes.stride) + 64 * static_cast<size_t>(w);
        for (int b = 0; b < 8; ++b) {
            const uint64_t v = bytes_of_bits((x >> (8 * b)) & 0xff) + bytes_of_bits((y >> (8 * b)) & 0xff) +
                               3 * bytes_of_bits((absent >> (8 * b)) & 0xff);
            std::memcpy(out + 8 * b, &v, sizeof v);
        }
    }
};

}  // namespace packed_parts
}  // namespace

// The stripe's individuals into `planes` (2 or 3 planes per block).
TALVO_TARGET void packed_planes_from_rows(const packed::StripeTask& task, const packed::PlaneBlock& planes) {
    packed_parts::PlaneSink sink{planes};
    packed_parts::for_each_stripe_word(task, sink);
}

// The stripe's individuals into code bytes: x + y, or packed::kMissingCode
// where a call is missing or its marker unused when `missing_code` is set.
TALVO_TARGET void packed_codes_from_rows(const packed::StripeTask& task, const packed::CodeBlock& codes, bool missing_code) {
    packed_parts::CodeSink sink{codes, missing_code};
    packed_parts::for_each_stripe_word(task, sink);
}

}  // namespace TALVO_ISA
}  // namespace talvo
