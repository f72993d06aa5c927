// The bodies over packed genotypes, one copy per instruction set of
// fast/isa_list.h (built like the library's fast paths, fast/isa.h, by the
// units isa_<name>.cpp here), and the table that picks a copy. They serve
// the data layer's kernel engine only: talvo.so neither links nor exports
// them.
#pragma once
#include <cstdint>

#include "../../dispatch/cpu_features.h"
#include "../../dispatch/path.h"
#include "../fast_paths.h"
#include "../isa_list.h"
#include "packed_block.h"

#define TALVO_DECLARE_PACKED_BODIES(isa, runs)                                                             \
    namespace isa {                                                                                        \
    void packed_planes_from_rows(const packed::StripeTask& task, const packed::PlaneBlock& planes);        \
    void packed_codes_from_rows(const packed::StripeTask& task, const packed::CodeBlock& codes,            \
                                bool missing_code);                                                        \
    void packed_ibs_counts(const packed::PlaneBlock& block, const packed::PairTile& tile,                  \
                           const packed::PairWords& out);                                                  \
    void packed_interaction_counts(const packed::PlaneBlock& block, const packed::PairTile& tile,          \
                                   const packed::PairWords& out);                                          \
    void packed_finish_tile(const packed::FinishArgs& f, const packed::PairTile& tile, int kind);          \
    void packed_weighted_sums(const packed::CodeBlock& codes, const double* weights,                      \
                              const packed::PairTile& tile, bool pairwise, double* s, double* t,           \
                              void* tables);                                                               \
    }

namespace talvo {
TALVO_FOR_EACH_ISA(TALVO_DECLARE_PACKED_BODIES)
}  // namespace talvo

#undef TALVO_DECLARE_PACKED_BODIES

namespace talvo {
namespace packed {

// Room the weighted sums need for their tables (kTile / 4 groups).
size_t weighted_table_bytes();

// One copy of the bodies.
struct Bodies {
    Path path;
    void (*planes_from_rows)(const StripeTask&, const PlaneBlock&);
    void (*codes_from_rows)(const StripeTask&, const CodeBlock&, bool);
    void (*ibs_counts)(const PlaneBlock&, const PairTile&, const PairWords&);
    void (*interaction_counts)(const PlaneBlock&, const PairTile&, const PairWords&);
    void (*weighted_sums)(const CodeBlock&, const double*, const PairTile&, bool, double*, double*, void*);
    // kind: 0 IBS, 1 weighted IBS, 2 interaction
    void (*finish_tile)(const FinishArgs&, const PairTile&, int);
};

// The widest copy a CPU with these features runs.
Path widest_path(const CpuFeatures& cpu);

// The copy for path p (portable for the literal path, which has no copy of
// its own here). The caller makes sure this CPU runs it (path_available).
Bodies bodies_for(Path p);

}  // namespace packed
}  // namespace talvo
