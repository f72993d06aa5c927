// The packed-genotype bodies in plain C++: any compiler, any CPU.
#include "packed_bodies.h"

#define TALVO_ISA portable
#define TALVO_TARGET
#include "../simd/lanes_portable.h"
#include "planes_from_rows.h"
#include "ibs_counts.h"
#include "interaction_counts.h"
#include "weighted_sums.h"
#include "finish_values.h"

namespace talvo {
namespace packed {
size_t weighted_table_bytes() { return sizeof(portable::packed_parts::GroupTable) * (kTile / 4); }
}  // namespace packed
}  // namespace talvo
