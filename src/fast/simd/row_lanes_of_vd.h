// Rows of doubles for the copies whose widest vector of doubles is VD (four
// lanes): VR, for sums that are only loaded, added, finished and stored (a
// row's run of pair sums in the weighted kernel), is VD itself. Included by
// such a lanes header after its VD.
#pragma once

#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {

constexpr int kRowLanes = 4;
using VR = VD;
TALVO_INLINE VR vr_load(const double* p) { return vd_load(p); }
TALVO_INLINE void vr_store(double* p, VR a) { vd_store(p, a); }
TALVO_INLINE VR vr_set1(double x) { return vd_set1(x); }
TALVO_INLINE VR vr_zero() { return vd_zero(); }
TALVO_INLINE VR vr_add(VR a, VR b) { return vd_add(a, b); }
TALVO_INLINE VR vr_sub(VR a, VR b) { return vd_sub(a, b); }
TALVO_INLINE VR vr_mul(VR a, VR b) { return vd_mul(a, b); }
TALVO_INLINE VR vr_div(VR a, VR b) { return vd_div(a, b); }

}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
