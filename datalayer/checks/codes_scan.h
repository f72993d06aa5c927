// One pass over in-memory codes that counts what every check and missing-
// call policy needs, per marker: missing calls, the exact sum of the called
// codes, the called codes outside 0, 1, 2; and the first of each, in the
// order of individuals (individual by individual, then marker by marker),
// whatever the codes' layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "system/poll.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

// In-memory codes: n x m int32 with their missing calls (a mask in the same
// layout, and/or a code that stands for missing), individual-major (element
// i * m + k, the library's layout) or marker-major (k * n + i, an R matrix).
struct CodesView {
    const int32_t *codes = nullptr;
    int64_t n = 0, m = 0;
    const uint8_t *mask = nullptr;
    bool use_code = false;
    int32_t code = 0;
    bool marker_major = false;
    size_t at(int64_t i, int64_t k) const {
        return static_cast<size_t>(marker_major ? k * n + i : i * m + k);
    }
    int32_t value(int64_t i, int64_t k) const { return codes[at(i, k)]; }
    bool missing(int64_t i, int64_t k) const {
        const size_t a = at(i, k);
        return (mask != nullptr && mask[a] != 0) || (use_code && codes[a] == code);
    }
    bool may_miss() const { return mask != nullptr || use_code; }
};

struct CodeTallies {
    std::vector<int64_t> missing, sum, outside;  // per marker
    int64_t total_missing = 0, total_outside = 0;
    int64_t first_missing = -1, first_outside = -1;  // i * m + k, in either layout
    std::set<int32_t> outside_values;                // the first few distinct ones, in the order of individuals
    int64_t markers_with_missing = 0;
};

CodeTallies scan_codes(const CodesView &g, Poll &poll);

}  // namespace data
}  // namespace talvo
