// IBS distance counters: 32-bit, or 16-bit while 2M < 2^16, so that the
// same room holds more pairs. Four counters as 32-bit lanes, and back.
// Body header (isa.h), after the copy's lanes header.
#pragma once
#include <cstdint>

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace ibs_parts {

TALVO_INLINE VC load4(const uint32_t* p) { return vc_load_u32(p); }
TALVO_INLINE VC load4(const uint16_t* p) { return vc_load_u16(p); }
TALVO_INLINE void store4(uint32_t* p, VC v) { vc_store_u32(p, v); }
TALVO_INLINE void store4(uint16_t* p, VC v) { vc_store_u16(p, v); }

}  // namespace ibs_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
