// The copies of the packed-genotype bodies, by path.
#include "packed_bodies.h"

namespace talvo {
namespace packed {

#define TALVO_PACKED_BODIES_OF(isa, path)                                                   \
    Bodies{path, &isa::packed_planes_from_rows, &isa::packed_codes_from_rows,              \
           &isa::packed_ibs_counts, &isa::packed_interaction_counts, &isa::packed_weighted_sums,    \
           &isa::packed_finish_tile}

Path widest_path(const CpuFeatures& cpu) {
    return path_available(Path::avx2, cpu) ? Path::avx2 : Path::portable;
}

Bodies bodies_for(Path p) {
#if TALVO_HAVE_AVX2_COPY
    if (p == Path::avx2) return TALVO_PACKED_BODIES_OF(avx2, Path::avx2);
#endif
    return TALVO_PACKED_BODIES_OF(portable, Path::portable);
}

#undef TALVO_PACKED_BODIES_OF

}  // namespace packed
}  // namespace talvo
