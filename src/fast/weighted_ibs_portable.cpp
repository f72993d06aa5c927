// The weighted IBS fast path for any CPU: the shared body over plain C++
// lanes.
#include <cstdint>
#include <cstring>

#include "../common/wrapping.h"
#include "weighted_ibs.h"

namespace talvo {
namespace weighted_portable {

#include "weighted_ibs_lanes_portable.h"
#include "weighted_ibs_body.h"

bool run_pairs(const WeightedCall& call) {
    if (!fast_path_serves(call)) return false;
    run(call);
    return true;
}

}  // namespace weighted_portable
}  // namespace talvo
