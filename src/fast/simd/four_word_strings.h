// Strings of words four at a time, for the lanes whose widest register
// holds four 64-bit words (lanes_portable.h, lanes_avx2.h): a string step is
// a VW, its bit counts a VBits. Included by those headers after their VW
// and VBits.
#pragma once
#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

constexpr int kStringWords = 4;
using VS = VW;
using VSBits = VBits;
TALVO_INLINE VS vs_load(const uint64_t* p) { return vw_load(p); }
TALVO_INLINE VS vs_xor(VS a, VS b) { return vw_xor(a, b); }
TALVO_INLINE VSBits vsbits_zero() { return vbits_zero(); }
TALVO_INLINE VSBits vsbits_add(VSBits counts, VS w) { return vbits_add(counts, w); }
TALVO_INLINE VW vw_string_counts(VSBits counts) { return vw_bit_counts(counts); }

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
