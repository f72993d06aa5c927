// What a caller can observe of one call of any kernel, by any path: the
// kernel matrix, the floating-point flags and errno the call left, and what
// ran (the path, and the fast path's body and stores).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "kernel_kinds.h"
#include "random_genotypes.h"

namespace talvo_test {

struct Outcome {
    std::vector<double> kernel;
    int flags = 0;
    int error = 0;   // errno after the call
    talvo::Ran ran;  // the literal steps for Path::literal
};

// The genotypes of one call, and for the weighted kernels the weights of its
// pairs: for weighted_supplied those given, for weighted_derived the ones
// derived from the genotypes.
struct Input {
    Kernel kernel;
    const std::vector<int32_t>& g;
    int32_t n, m;
    std::vector<double> weights = {};
};

// Runs `path` (the literal steps themselves for Path::literal) on the pairs,
// into a poisoned kernel matrix placed `offset` doubles past a 64-byte
// boundary, so that its rows meet the cache lines at other places (offset 1
// puts it at 8-byte alignment, 2 at 16, 4 at 32).
Outcome run_kernel(const Input& in, talvo::Path path, int offset = 0);

// The same with the path that the entry points' dispatch chooses.
Outcome run_dispatched(const Input& in, int offset = 0);

// A class of codes for these kernels: random_genotypes' classes and a few
// that steer the fast paths to their edges.
struct CodeClass {
    const char* name;
    std::vector<int32_t> (*make)(int32_t n, int32_t m, uint64_t seed);
};
const std::vector<CodeClass>& code_classes();

// Every fast path gives the literal outcome for this input (kernel matrix,
// flags, errno), and the path that ran is the one expected_path.h names (the
// fast path itself wherever it can give the literal bits). Returns the fast
// paths' outcomes, for checks of what ran.
std::vector<Outcome> expect_literal_outcome(const Input& in, const std::string& what, int offset = 0);

// One random input of an eligible class: n rows of m codes, the kernel
// matrix placed `offset` doubles past a 64-byte boundary.
struct RandomCase {
    int32_t n, m;
    Codes codes;
    int offset = 0;
};

// expect_literal_outcome for each case, on fresh genotypes from `seed` on.
void expect_random_cases(Kernel kernel, std::initializer_list<RandomCase> cases, uint64_t seed);

// expect_literal_outcome for every n, m and class of codes.
void expect_class_outcomes(Kernel kernel, const std::vector<int32_t>& ns, const std::vector<int32_t>& ms,
                           uint64_t seed);

}  // namespace talvo_test
