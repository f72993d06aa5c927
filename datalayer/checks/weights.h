// Marker weights checked the way the weighted kernel uses them: supplied
// weights finite and 0 or more, their total as the kernel forms it (double
// additions in marker order, from +0.0) a positive finite divisor; derived
// weights only where the column sum, in the library's wrapping 32-bit
// arithmetic, is the exact one and positive, and 2M fits its 32-bit count.
#pragma once
#include <cstdint>
#include <vector>

#include "messages/names.h"

namespace talvo {
namespace data {

// The most markers weights are derived for: 2M must fit a 32-bit integer.
constexpr int64_t kMaxDerivedMarkers = 1073741823;

// VALUE naming the first bad weights.
void check_supplied_weights(const double *weights, int64_t m, const Dialect &dialect);

// The total over the markers used, in their order.
double weight_total(const double *weights, const std::vector<int64_t> &used);

// VALUE when the total is no divisor; `subset`: the markers used are not all
// of them (drop, leave-out).
void check_weight_total(double total, int64_t used, bool subset);

// The library's column sum of a marker whose codes add up to `exact`: the
// exact sum modulo 2^32, as a 32-bit signed value.
inline int32_t wrapped_sum(int64_t exact) { return static_cast<int32_t>(static_cast<uint32_t>(exact)); }
inline bool derivable(int64_t exact) { return exact > 0 && exact <= 2147483647; }

// VALUE naming the markers (of `bad`) whose weights cannot be derived, with
// their exact sums, and saying what to do.
[[noreturn]] void refuse_underivable(const std::vector<int64_t> &bad, const std::vector<int64_t> &exact,
                                     const Names &markers, const char *leave_out_setting);

}  // namespace data
}  // namespace talvo
