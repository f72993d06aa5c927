// A block of markers as the bodies read it: the source's rows read in one
// request, the selected individuals' calls gathered into rows of their own
// (selection order, padded with zero bytes to a multiple of 32), and each
// marker's tallies over those calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fast/packed/packed_block.h"

namespace talvo {
namespace data {

// Calls of one marker among the selected individuals, by kind.
struct MarkerTally {
    int64_t missing = 0;
    int64_t het = 0;
    int64_t hom2 = 0;  // two copies of allele 2
    int64_t hom1 = 0;  // two copies of allele 1
    int64_t first_missing = -1;  // lowest selection position with a missing call (when asked)
};

// The selected rows of a block, padded for the bodies.
struct SelectedRows {
    uint8_t* rows = nullptr;   // markers (rounded up to 64) x stride bytes
    int64_t stride = 0;
    int32_t markers = 0;
    packed::RowBlock view() const { return {rows, stride, markers}; }
};

// Row stride for n selected individuals: (n + 3) / 4 rounded up to 32.
int64_t selected_stride(int64_t n);

// A source row gathered into `out` (stride bytes, zero past the selection):
// the calls of the n individuals of `selection` (source positions), or of
// the first n when it is null.
void select_row(const uint8_t* source, const int64_t* selection, int64_t n, uint8_t* out, int64_t stride);
// The tallies of a gathered row of n calls.
MarkerTally tally_row(const uint8_t* row, int64_t n, bool want_first_missing);

}  // namespace data
}  // namespace talvo
