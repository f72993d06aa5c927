// What a caller can observe of one call of the IBS or the two-way
// interaction kernel, by any path: the kernel matrix, the floating-point
// flags the call raised, and the path that actually ran.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "random_genotypes.h"

namespace talvo_test {

enum class Unweighted { ibs, interaction };

struct Outcome {
    std::vector<double> kernel;
    int flags = 0;
    talvo::Path ran = talvo::Path::literal;
};

// Runs `path` (the literal steps themselves for Path::literal) on a poisoned
// kernel matrix placed `offset` doubles into its buffer, so that its rows
// meet the cache lines at other places.
Outcome run_kernel(Unweighted kernel, talvo::Path path, const std::vector<int32_t>& g, int32_t n,
                   int32_t m, int offset = 0);

// A class of codes for these kernels: random_genotypes' classes and a few
// that steer the fast paths to their edges.
struct CodeClass {
    const char* name;
    std::vector<int32_t> (*make)(int32_t n, int32_t m, uint64_t seed);
};
const std::vector<CodeClass>& code_classes();

// Every fast path gives the literal outcome for this input, and the path
// that ran is the one expected_path.h names (the fast path itself wherever
// it can give the literal bits).
void expect_literal_outcome(Unweighted kernel, const std::vector<int32_t>& g, int32_t n, int32_t m,
                            const std::string& what, int offset = 0);

// One random input of an eligible class: n rows of m codes, the kernel
// matrix placed `offset` doubles into its buffer.
struct RandomCase {
    int32_t n, m;
    Codes codes;
    int offset = 0;
};

// expect_literal_outcome for each case, on fresh genotypes from `seed` on.
void expect_random_cases(Unweighted kernel, std::initializer_list<RandomCase> cases, uint64_t seed);

// The entry points' choice: the literal steps for tiny calls, the portable
// copy for small ones (no CPU probe), the widest copy the CPU has for the
// rest; each with the literal outcome.
void expect_choice_by_size(Unweighted kernel);

}  // namespace talvo_test
