// The kernels' steps written out as plainly as they read, for the benchmark's
// "literal" column: one pair at a time, every step in its stated order, no
// branch in the marker loop (the absolute value by a mask, not by a test), at
// -O2. This is the honest yardstick for a speed-up: the library's own literal
// path is also exact, but its timing depends on how the compiler treats its
// absolute value (a branch on the sign, mispredicted with common variants).
// The library's result must equal this one bit for bit, and the report says
// whether it does.
#pragma once
#include <cstdint>

namespace bench {

void reference_ibs(const int32_t* codes, int32_t n, int32_t m, double* kernel);
void reference_interaction(const int32_t* codes, int32_t n, int32_t m, double* kernel);

// The weights derived (flag 0) into `weights` and summed in marker order; the
// sum is returned.
double reference_weights(const int32_t* codes, int32_t n, int32_t m, double* weights);
void reference_weighted_ibs(const int32_t* codes, int32_t n, int32_t m, const double* weights,
                            double total, double* kernel);

}  // namespace bench
