// The copies of the packed-genotype bodies, by path.
#include "packed_bodies.h"

#include "../../dispatch/choose_path.h"

namespace talvo {
namespace packed {

Path widest_path(const CpuFeatures& cpu) { return talvo::widest_path(cpu); }

Bodies bodies_for(Path p) {
// (A copy this build lacks is named only in a discarded statement, which
// needs no definition of it.)
#define TALVO_PACKED_BODIES_OF(isa, runs)                                                                   \
    if constexpr (TALVO_BUILT_##isa)                                                                        \
        if (p == Path::isa)                                                                                 \
            return Bodies{Path::isa, &isa::packed_planes_from_rows, &isa::packed_codes_from_rows,           \
                          &isa::packed_ibs_counts, &isa::packed_interaction_counts, &isa::packed_weighted_sums,   \
                          &isa::packed_finish_tile};
    TALVO_FOR_EACH_ISA(TALVO_PACKED_BODIES_OF)
#undef TALVO_PACKED_BODIES_OF
    return bodies_for(Path::portable);
}

}  // namespace packed
}  // namespace talvo
