// What each marker of the selection becomes, decided from its tally: which
// allele its codes count, the code a missing call is filled with, whether it
// is used, and its weight (weighted kernel). Then the same as the bodies'
// masks for one block.
#pragma once
#include <cstdint>

#include "block_rows.h"
#include "buffer.h"
#include "engine.h"

namespace talvo {
namespace data {

struct MarkerDecision {
    uint8_t counts_allele2 = 0;
    uint8_t use = kMarkerUsed;
    int8_t fill = -1;           // the code missing calls get (mean), else -1
    int32_t column_sum = 0;     // sum of the codes the library would see (weighted, derived)
};

// The decision for one marker; `outcome` is set (and left alone otherwise)
// when the marker makes the call fail under its policy.
MarkerDecision decide_marker(const MarkerTally& tally, int64_t n, const Request& request, Outcome* outcome);

// Whether the weighted kernel's derived weight of this column sum cannot be
// derived (its square root is 0).
inline bool weight_underivable(int32_t column_sum) { return column_sum == 0; }

// Masks of one block's markers for the bodies (packed::MarkerMasks), words
// of 64 markers; markers past `count` are unused.
struct BlockMasks {
    Buffer<uint64_t> flip, fill_x, fill_y, keep;
    bool allocate(int32_t block_markers);
    void build(const MarkerDecision* decisions, int32_t count);
    packed::MarkerMasks view() const { return {flip.data(), fill_x.data(), fill_y.data(), keep.data()}; }
};

}  // namespace data
}  // namespace talvo
