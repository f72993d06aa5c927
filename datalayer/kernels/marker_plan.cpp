// Per-marker decisions (marker_plan.h).
#include "marker_plan.h"

namespace talvo {
namespace data {

MarkerDecision decide_marker(const MarkerTally& t, int64_t n, const Request& rq, Outcome* outcome) {
    MarkerDecision d;
    // The minor allele among the calls; allele 1 when tied. A2 has fewer
    // copies than A1 exactly when it has fewer homozygotes.
    d.counts_allele2 = rq.counted == CountedAllele::minor && t.hom2 < t.hom1;
    const int64_t calls = n - t.missing;
    const int64_t copies = 2 * (d.counts_allele2 ? t.hom2 : t.hom1) + t.het;  // of the counted allele
    int64_t column = copies;
    if (t.missing > 0) {
        switch (rq.missing) {
            case MissingPolicy::error:
                if (*outcome == Outcome::ok) *outcome = Outcome::missing_calls;
                break;
            case MissingPolicy::mean:
                if (calls == 0) {
                    if (*outcome == Outcome::ok) *outcome = Outcome::no_mean;
                    break;
                }
                // The mean code rounded to the nearest code, ties to the larger:
                // floor((2 s + c) / (2 c)), in integers.
                d.fill = static_cast<int8_t>((2 * copies + calls) / (2 * calls));
                column += d.fill * t.missing;
                break;
            case MissingPolicy::drop: d.use = kMarkerDropped; break;
            case MissingPolicy::pairwise: break;
        }
    }
    // Codes 0..2 and fewer than 2^30 individuals: the wrapping 32-bit column
    // sum of the library never wraps.
    d.column_sum = static_cast<int32_t>(column);
    if (rq.kind == KernelKind::weighted_ibs && rq.weights == nullptr && d.use == kMarkerUsed &&
        weight_underivable(d.column_sum)) {
        if (rq.underivable == Underivable::leave_out)
            d.use = kMarkerLeftOut;
        else if (*outcome == Outcome::ok)
            *outcome = Outcome::underivable;
    }
    return d;
}

bool BlockMasks::allocate(int32_t block_markers) {
    const size_t words = static_cast<size_t>((block_markers + 63) / 64);
    return flip.allocate(words) && fill_x.allocate(words) && fill_y.allocate(words) && keep.allocate(words);
}

void BlockMasks::build(const MarkerDecision* decisions, int32_t count) {
    const size_t words = static_cast<size_t>((count + 63) / 64);
    for (size_t w = 0; w < words; ++w) flip[w] = fill_x[w] = fill_y[w] = keep[w] = 0;
    for (int32_t k = 0; k < count; ++k) {
        const MarkerDecision& d = decisions[k];
        const uint64_t bit = uint64_t{1} << (k % 64);
        const size_t w = static_cast<size_t>(k / 64);
        if (d.counts_allele2) flip[w] |= bit;
        if (d.fill >= 1) fill_x[w] |= bit;
        if (d.fill >= 2) fill_y[w] |= bit;
        if (d.use == kMarkerUsed) keep[w] |= bit;
    }
}

}  // namespace data
}  // namespace talvo
