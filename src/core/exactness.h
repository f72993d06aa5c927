// When integer arithmetic gives exactly the literal bits.
//
// The literal steps add integer-valued doubles one at a time. While every
// value they form is an integer of magnitude at most 2^53, each of those
// doubles is exact, so the result is the exact integer whatever the order of
// the additions, and a fast path may form it in integer arithmetic. These
// bounds decide that from the count of markers and a bound on the codes; the
// fast paths take their bound from a scan of the codes.
#pragma once
#include <cstdint>

namespace talvo {

constexpr uint64_t kExactIntegerLimit = uint64_t{1} << 53;

// Largest |t| of an IBS term t = 2 - |z_i - z_j| when every code lies in
// [lo, hi]. While hi - lo fits in 32 bits no step wraps: |d| <= hi - lo and t
// lies in [2 - (hi - lo), 2]. Otherwise any 32-bit term can occur.
constexpr uint64_t ibs_term_bound(int32_t lo, int32_t hi) {
    const int64_t spread = int64_t{hi} - int64_t{lo};
    if (spread > INT32_MAX) return uint64_t{1} << 31;
    return spread > 4 ? static_cast<uint64_t>(spread - 2) : 2;
}

// Whether every partial sum of m terms of magnitude <= term_bound is exact.
constexpr bool ibs_integer_sum_exact(int32_t m, uint64_t term_bound) {
    return m >= 0 && term_bound <= (uint64_t{1} << 31) &&
           static_cast<uint64_t>(m) * term_bound <= kExactIntegerLimit;
}

// Whether the two-way interaction kernel's literal steps stay exact for m
// markers with every |code| <= c. The running sum is at most
// 1 + sum |d| + sum over marker pairs |d_l d_k| <= 1 + c^2 m + c^4 m(m-1)/2,
// and bounds every other value the steps form (prefix sums, interaction
// terms). All-zero codes give 1 for any m. Only c <= 2 is considered: larger
// codes take the literal steps.
constexpr bool interaction_integer_exact(int32_t m, uint32_t c) {
    if (m < 0 || c > 2) return false;
    if (c == 0) return true;
    // Beyond 2^27 markers the bound fails for every c >= 1; below it the
    // products fit in 64 bits.
    if (m > (int32_t{1} << 27)) return false;
    const uint64_t mm = static_cast<uint64_t>(m);
    const uint64_t c2 = uint64_t{c} * c;
    const uint64_t bound = 1 + c2 * mm + c2 * c2 * (mm * (mm - 1) / 2);  // 0 for mm = 0
    return bound <= kExactIntegerLimit;
}

// Whether the IBS paths may multiply by 1/M where the literal steps divide
// by M. They divide h = s * 0.5 with s an integer in [0, 2^32): a multiple
// of 1/2 below 2^31. For M = 2^e (e <= 30) both h / M and h * 2^-e are the
// exact value h * 2^-e, at least 2^-31 when not zero, far from the
// subnormals: the same bits, and neither raises a flag. Other M keep the
// division.
constexpr bool ibs_divides_by_product(int32_t m) { return m > 0 && (m & (m - 1)) == 0; }

// For M = 2^e the IBS value is also the sum k = 2M - D itself, an integer in
// [0, 2^(e+1)], added to the representation of c = 2^(51 - e), and c
// subtracted again (two operations where the literal steps take a
// conversion, a product and a division). The representation of c has a zero
// fraction and an ulp of 2^-(e+1); adding k < 2^52 to it gives that of
// c + k 2^-(e+1), and c subtracted from that, which lies in [c, 2c], is exact
// (Sterbenz): k / 2^(e+1) = ((double)k * 0.5) / M, which the literal steps
// form exactly too (k and k/2 exact, k/2 divided by a power of two that
// leaves it normal), +0.0 for k = 0 (x - x), and neither raises a flag. These
// are the bits of c, for M a power of two.
constexpr uint64_t ibs_value_offset_bits(int32_t m) {
    int e = 0;
    while ((int32_t{1} << e) < m) ++e;
    return static_cast<uint64_t>(1023 + 51 - e) << 52;
}

}  // namespace talvo
