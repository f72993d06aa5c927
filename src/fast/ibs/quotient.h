// IBS kernel: the literal steps' last operation, the division by M, for the
// fast paths. Body header (isa.h).
//
// A division takes several times the cycles of a multiplication, and at a
// few markers it is a large part of a pair's cost. When M is a power of two
// the product with 1/M is the same exact value with no flag
// (ibs_divides_by_product in exactness.h); otherwise the division stays.
#pragma once
#include <cstdint>

#include "../../core/exactness.h"
#include "../isa.h"

namespace talvo {
namespace TALVO_ISA {
namespace {
namespace ibs_parts {

struct ByMarkers {
    double markers;   // M
    double inverse;   // 1/M, exact when by_product
    bool by_product;  // M is a power of two

    TALVO_TARGET static ByMarkers of(int32_t m) {
        const double markers = static_cast<double>(m);
        const bool product = ibs_divides_by_product(m);
        return {markers, product ? 1.0 / markers : 0.0, product};
    }
    TALVO_INLINE double apply(double h) const { return by_product ? h * inverse : h / markers; }
    TALVO_INLINE VD apply(VD h) const {
        return by_product ? vd_mul(h, vd_set1(inverse)) : vd_div(h, vd_set1(markers));
    }
};

}  // namespace ibs_parts
}  // namespace
}  // namespace TALVO_ISA
}  // namespace talvo
