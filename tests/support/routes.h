// Every way a call reaches the kernels, so that each reliability check covers
// the exported entry points of the loaded library and, directly, every path
// this build has and this CPU can run (fast paths included as they land).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "dispatch/dispatch.h"
#include "kernel_kinds.h"

namespace talvo_test {

struct Route {
    std::string name;   // "library" or the path's name
    bool entry_point;   // through the exported function of talvo.so
    talvo::Path path;   // otherwise this path, run by run_*_on
};

// Test parameters print as the route's name.
inline void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

// Every runnable path, the literal one first, then the library's entry points.
std::vector<Route> all_routes();

// The widest fast path this CPU runs, for checks too costly to repeat on
// every path (the copies share their loops).
Route widest_fast_route();


// One call of `kernel` by `route`. `weights` holds m doubles: read for
// weighted_supplied, overwritten for weighted_derived, unused otherwise.
// A path run directly settles the weights as the entry point does, and must
// be the path that runs wherever it can give the literal bits
// (expected_path.h). Returns the path that ran (for the entry point, which
// does not say: literal).
talvo::Path run_call(const Route& route, Kernel kernel, const int32_t* genotypes, int32_t n,
              int32_t m, double* weights, double* kernel_matrix);

// The same call with the counts and flag read from cells the caller owns
// (so they can sit on read-only pages).
talvo::Path run_call_cells(const Route& route, Kernel kernel, const int32_t* genotypes,
                    const int32_t* n, const int32_t* m, const int32_t* flag, double* weights,
                    double* kernel_matrix);

// The flag that selects the kernel's weight mode.
int32_t weight_flag(Kernel kernel);

// What a call leaves in the caller's output arrays.
struct Outputs {
    std::vector<double> kernel;   // n*n (one untouched cell when n <= 0)
    std::vector<double> weights;  // m: as supplied, or as derived
};

// One call on fresh arrays: the kernel matrix filled with the bit pattern
// `fill`, the weights as given (derived weights overwrite them).
Outputs outputs_of(const Route& route, Kernel kernel, const std::vector<int32_t>& genotypes,
                   int32_t n, int32_t m, const std::vector<double>& weights,
                   uint64_t fill = kPoisonBits);

::testing::AssertionResult same_outputs(const Outputs& expected, const Outputs& actual);

// Positive weights with fractional parts, m of them.
std::vector<double> test_weights(int32_t m, uint64_t seed);

void fill_with_bits(double* first, size_t count, uint64_t bits);

}  // namespace talvo_test
