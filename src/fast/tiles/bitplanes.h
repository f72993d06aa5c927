// Bit-planes: genotype codes packed one bit per marker, so that sums over
// markers become popcounts of 64 markers at a time. Body header (isa.h),
// after the copy's lanes header.
//
// Thermometer planes, for codes c in 0..2 (after subtracting a base code):
//   x = [c >= 1], y = [c >= 2], so c = x + y and c^2 = x + 3y, and per marker
//   |c_i - c_j| = (x_i ^ x_j) + (y_i ^ y_j).
// Sign-magnitude planes, for codes c in -2..2:
//   x = [c != 0], y = [|c| = 2], n = [c < 0]; x and y are the thermometer
//   planes of |c|, and the product c_i c_j is negative where n_i ^ n_j.
//
// A chunk of up to kChunkMarkers markers of one row is packed into
// `words = words_for(count)` 64-bit words per plane; plane p occupies words
// p*words .. p*words + words - 1, so the planes of a row are one contiguous
// string of bits. Bits past the chunk's last marker are zero in every plane
// (they stand for code 0 after the base). The order of the markers inside a
// word is fixed for each copy and the same for every row; that is all a count
// over the markers needs.
#pragma once
#include <cstdint>

#include "../../core/kernel_call.h"
#include "../../core/wrapping.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

constexpr int kChunkMarkers = 512;
constexpr int kChunkWords = kChunkMarkers / 64;

constexpr int words_for(int count) { return (count + 63) / 64; }

// The planes of 32 codes minus base: bit q of each mask for byte q of
// vb_codes32 (whose order the lanes fix).
TALVO_INLINE void planes_of32(const int32_t* z, int32_t base, bool sign_magnitude, uint32_t* x, uint32_t* y,
                              uint32_t* n) {
    const VB c = vb_codes32(z, base);
    if (!sign_magnitude) {
        *x = vb_mask_gt(c, 0);
        *y = vb_mask_gt(c, 1);
        return;
    }
    *x = ~vb_mask_eq(c, 0);
    *y = vb_mask_abs_eq(c, 2);
    *n = vb_mask_neg(c);
}

// Packs the codes z[0, count) of one row, count <= kChunkMarkers, into
// 2 planes (thermometer, codes minus base in 0..2) or 3 planes
// (sign-magnitude, codes in -2..2, base 0): word w of plane p goes to
// out[p * plane_stride + w * word_stride]. With the default strides the
// planes of the row are one string, plane after plane.
TALVO_TARGET void pack_planes(const int32_t* z, int count, int32_t base, bool sign_magnitude,
                              uint64_t* out, int plane_stride = 0, int word_stride = 1) {
    const int words = words_for(count);
    if (plane_stride == 0) plane_stride = words;
    uint64_t* xs = out;
    uint64_t* ys = out + plane_stride;
    uint64_t* ns = out + 2 * plane_stride;
    for (int w = 0; w < words; ++w) {
        uint64_t x = 0, y = 0, n = 0;
        for (int half = 0; half < 2; ++half) {
            const int k = w * 64 + half * 32;
            uint32_t hx = 0, hy = 0, hn = 0;
            if (k + 32 <= count) {
                planes_of32(z + k, base, sign_magnitude, &hx, &hy, &hn);
            } else if (k < count) {
                // The chunk's last codes, padded with the base code (0 after it).
                int32_t padded[32];
                for (int q = 0; q < 32; ++q) padded[q] = k + q < count ? z[k + q] : base;
                planes_of32(padded, base, sign_magnitude, &hx, &hy, &hn);
            }
            x |= static_cast<uint64_t>(hx) << (32 * half);
            y |= static_cast<uint64_t>(hy) << (32 * half);
            n |= static_cast<uint64_t>(hn) << (32 * half);
        }
        xs[w * word_stride] = x;
        ys[w * word_stride] = y;
        if (sign_magnitude) ns[w * word_stride] = n;
    }
}

// The products of one individual's thermometer planes (x, y; one word each,
// broadcast) with four others' (xb, yb): xx = x_a x_b, yy = y_a y_b and
// xy = x_a y_b ^ y_a x_b, which is x_a y_b + y_a x_b - 2 yy (y implies x),
// so that per marker c_a c_b = xx + xy + 3 yy. Their bit counts are added to
// count[0..2].
struct PlaneProducts {
    VW xx, xy, yy;
};

TALVO_INLINE PlaneProducts count_plane_products(uint64_t x, uint64_t y, VW xb, VW yb, VBits count[3]) {
    const VW xa = vw_set1(x), ya = vw_set1(y);
    const PlaneProducts p{vw_and(xa, xb), vw_xor(vw_and(xa, yb), vw_and(ya, xb)), vw_and(ya, yb)};
    count[0] = vbits_add(count[0], p.xx);
    count[1] = vbits_add(count[1], p.xy);
    count[2] = vbits_add(count[2], p.yy);
    return p;
}

// ---- Groups of four individuals ------------------------------------------
//
// A block of individuals can also be packed four at a time, the same word of
// the four side by side: one 256-bit load then holds a word of four
// individuals, and a count against one other individual yields four pairs,
// one per 64-bit lane, with no sums across lanes.

// Word w of plane p of member q of a group: group[(w * planes + p) * 4 + q].
struct GroupLayout {
    int planes;  // 2: thermometer; 3: sign-magnitude
    int words;   // words per plane in this chunk
    int group_words() const { return 4 * planes * words; }
    const uint64_t* group(const uint64_t* base, int individual) const {
        return base + (individual / 4) * group_words();
    }
};

// Packs individuals first .. first + count - 1, markers k0 .. k0 + kc - 1
// (thermometer codes minus base, or sign-magnitude with base 0), in groups
// of four; the members missing from a last, partial group are zero.
TALVO_TARGET void pack_groups(const KernelCall& call, const GroupLayout& layout, int32_t first, int count,
                              int32_t k0, int kc, int32_t base, uint64_t* out) {
    const bool sign = layout.planes == 3;
    for (int r = 0; r < count; ++r)
        pack_planes(call.row(first + r) + k0, kc, base, sign, out + (r / 4) * layout.group_words() + r % 4, 4,
                    4 * layout.planes);
    const int padded = (count + 3) / 4 * 4;
    for (int r = count; r < padded; ++r) {
        uint64_t* g = out + (r / 4) * layout.group_words() + r % 4;
        for (int e = 0; e < layout.planes * layout.words; ++e) g[4 * e] = 0;
    }
}

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
