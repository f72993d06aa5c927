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

void run_pairs(const WeightedCall& call) { run(call); }

}  // namespace weighted_portable
}  // namespace talvo
