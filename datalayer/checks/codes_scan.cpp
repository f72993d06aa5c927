#include "checks/codes_scan.h"

namespace talvo {
namespace data {

CodeTallies scan_codes(const CodesView &g, Poll &poll) {
    CodeTallies t;
    const size_t m = static_cast<size_t>(g.m);
    t.missing.assign(m, 0);
    t.sum.assign(m, 0);
    t.outside.assign(m, 0);
    for (int64_t i = 0; i < g.n; ++i) {
        if ((i & 63) == 0) poll();
        const int32_t *row = g.codes + i * g.m;
        const uint8_t *mask = g.mask != nullptr ? g.mask + i * g.m : nullptr;
        for (int64_t k = 0; k < g.m; ++k) {
            const int32_t v = row[k];
            if ((mask != nullptr && mask[k]) || (g.use_code && v == g.code)) {
                if (t.first_missing < 0) t.first_missing = i * g.m + k;
                ++t.missing[static_cast<size_t>(k)];
                continue;
            }
            t.sum[static_cast<size_t>(k)] += v;
            // One comparison: a negative code reads as a large unsigned one.
            if (static_cast<uint32_t>(v) > 2u) {
                if (t.first_outside < 0) t.first_outside = i * g.m + k;
                ++t.outside[static_cast<size_t>(k)];
                if (t.outside_values.size() < 7) t.outside_values.insert(v);
            }
        }
    }
    for (size_t k = 0; k < m; ++k) {
        t.total_missing += t.missing[k];
        t.total_outside += t.outside[k];
        t.markers_with_missing += t.missing[k] > 0;
    }
    return t;
}

}  // namespace data
}  // namespace talvo
