// One pass over in-memory codes that counts what every check and missing-
// call policy needs, per marker: missing calls, the exact sum of the called
// codes, the called codes outside 0, 1, 2; and the first of each (in the
// codes' own order, individual by individual).
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "system/poll.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

// In-memory codes: n x m int32, individual-major, with their missing calls.
struct CodesView {
    const int32_t *codes = nullptr;
    int64_t n = 0, m = 0;
    const uint8_t *mask = nullptr;
    bool use_code = false;
    int32_t code = 0;
    bool missing(int64_t i, int64_t k) const {
        const int64_t at = i * m + k;
        return (mask != nullptr && mask[at] != 0) || (use_code && codes[at] == code);
    }
    bool may_miss() const { return mask != nullptr || use_code; }
};

struct CodeTallies {
    std::vector<int64_t> missing, sum, outside;  // per marker
    int64_t total_missing = 0, total_outside = 0;
    int64_t first_missing = -1, first_outside = -1;  // i * m + k
    std::set<int32_t> outside_values;                // the first few distinct ones
    int64_t markers_with_missing = 0;
};

CodeTallies scan_codes(const CodesView &g, Poll &poll);

}  // namespace data
}  // namespace talvo
