/*
 * Runs one kernel call on a guarded, poisoned matrix and records what the call left behind, then
 * holds the fast paths to the literal path's record. Both runners go through `observe`, which
 * settles the weights, places the matrix, clears the flags and errno, runs the callback and
 * captures the outcome. `expect_literal_outcome` makes one literal run and compares each fast path
 * with it; the two sweep functions feed it generated genotypes. Failures are recorded without
 * stopping, so one sweep can report several mismatches.
 */
#include "kernel_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <limits>

#include "expected_path.h"
#include "literal/literal.h"
#include "paths.h"
#include "random_genotypes.h"
#include "routes.h"          // weight_flag
#include "weighted_cases.h"  // flag_names

namespace talvo_test {

namespace {

// The weights of the pairs and their total, as the entry point settles them.
std::vector<double> pair_weights(const Input& in, double* total) {
    *total = 0.0;
    // The unweighted kernels get no weights and a total of 0, so their `w.data()` may be null;
    // their branches in the runners use only the plain call.
    if (in.kernel == Kernel::ibs || in.kernel == Kernel::interaction) return {};
    std::vector<double> w = in.weights;
    // Derived weights start as M zeros, since `settle_weights` is handed the bare pointer and
    // cannot size the vector; an M of zero or less gives an empty one.
    if (in.kernel == Kernel::weighted_derived) w.assign(in.m > 0 ? static_cast<size_t>(in.m) : 0, 0.0);
    *total = talvo::settle_weights(in.g.data(), in.n, in.m, weight_flag(in.kernel), w.data());
    return w;
}

// Poisoned doubles on either side of the kernel matrix, which no call may
// touch.
constexpr size_t kGuard = 8;

// Runs `run(call, weighted call)` on a poisoned matrix `offset` doubles past
// a 64-byte boundary of its buffer, with the flags and errno cleared before.
template <class Run>
Outcome observe(const Input& in, int offset, Run run) {
    double total = 0;
    const std::vector<double> w = pair_weights(in, &total);
    const double poison = poisoned_kernel(1)[0];
    const size_t cells = poisoned_kernel(in.n).size();
    // The 8 between the guards is slack for alignment: reaching a 64-byte boundary skips at most 7
    // doubles, so a full guard remains after the last cell at any non-negative offset.
    std::vector<double> buffer(kGuard + 8 + static_cast<size_t>(offset) + cells + kGuard, poison);
    const size_t past_line = (reinterpret_cast<uintptr_t>(buffer.data() + kGuard) & 63) / sizeof(double);
    // With the first guard ending 16 bytes past a boundary, `past_line` is 2 and 6 doubles are
    // skipped, so offset 3 gives first = 8 + 6 + 3 = 17. The outer % 8 turns a skip of 8 into 0
    // when the guard already ends on a boundary.
    const size_t first = kGuard + (8 - past_line) % 8 + static_cast<size_t>(offset);
    const talvo::KernelCall call{in.g.data(), in.n, in.m, buffer.data() + first};
    const talvo::WeightedCall weighted{call, w.data(), total};
    Outcome out;
    // Clearing comes after the weights and the buffer are made, because that work can itself set
    // errno or raise flags that would be charged to the call.
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    out.ran = run(call, weighted);
    // Flags and errno are read before the copy and the guard checks, which could disturb them.
    out.flags = std::fetestexcept(FE_ALL_EXCEPT);
    out.error = errno;
    out.kernel.assign(buffer.begin() + static_cast<long>(first), buffer.begin() + static_cast<long>(first + cells));
    for (size_t e = 0; e < buffer.size(); ++e) {
        if (e >= first && e < first + cells) continue;
        // Bits are compared, not values: == would miss a 0.0 overwritten by -0.0. The index
        // reported counts from the matrix's first cell, so a negative one lies before it.
        EXPECT_TRUE(same_bits(buffer[e], poison))
            << "wrote outside the kernel matrix, at element " << static_cast<long>(e) - static_cast<long>(first);
    }
    return out;
}

}  // namespace

Outcome run_kernel(const Input& in, talvo::Path path, int offset) {
    return observe(in, offset, [&](const talvo::KernelCall& call, const talvo::WeightedCall& wcall) {
        if (path == talvo::Path::literal) {
            if (in.kernel == Kernel::ibs) talvo::ibs_literal(call);
            else if (in.kernel == Kernel::interaction) talvo::interaction_literal(call);
            else talvo::weighted_ibs_literal(wcall);
            // A default `Ran` stands for a literal run, which has no fast body to report.
            return talvo::Ran{};
        }
        if (in.kernel == Kernel::ibs) return talvo::run_ibs_on(path, call);
        if (in.kernel == Kernel::interaction) return talvo::run_interaction_on(path, call);
        return talvo::run_weighted_ibs_on(path, wcall);
    });
}

Outcome run_dispatched(const Input& in, int offset) {
    return observe(in, offset, [&](const talvo::KernelCall& call, const talvo::WeightedCall& wcall) {
        if (in.kernel == Kernel::ibs) return talvo::run_ibs(call);
        if (in.kernel == Kernel::interaction) return talvo::run_interaction(call);
        return talvo::run_weighted_ibs(wcall);
    });
}

namespace {

std::vector<int32_t> of_class(Codes c, int32_t n, int32_t m, uint64_t seed) {
    return random_genotypes(n, m, c, seed);
}

// Allele counts moved by a constant: IBS sees only differences.
std::vector<int32_t> shifted(int32_t n, int32_t m, uint64_t seed, int32_t by) {
    auto g = random_genotypes(n, m, Codes::allele_counts, seed);
    for (auto& z : g) z += by;
    return g;
}

}  // namespace

const std::vector<CodeClass>& code_classes() {
    static const std::vector<CodeClass> classes = {
        {"allele_counts", [](int32_t n, int32_t m, uint64_t s) { return of_class(Codes::allele_counts, n, m, s); }},
        {"rare_variants", [](int32_t n, int32_t m, uint64_t s) { return of_class(Codes::rare_variants, n, m, s); }},
        {"small_signed", [](int32_t n, int32_t m, uint64_t s) { return of_class(Codes::small_signed, n, m, s); }},
        {"full_range", [](int32_t n, int32_t m, uint64_t s) { return of_class(Codes::full_range, n, m, s); }},
        {"extremes", [](int32_t n, int32_t m, uint64_t s) { return of_class(Codes::extremes, n, m, s); }},
        {"counts_plus_1000", [](int32_t n, int32_t m, uint64_t s) { return shifted(n, m, s, 1000); }},
        {"top_of_range", [](int32_t n, int32_t m, uint64_t s) {
             // Counts reach 2, so the largest shifted code is exactly the int32_t maximum and the
             // addition cannot overflow.
             return shifted(n, m, s, std::numeric_limits<int32_t>::max() - 2);
         }},
        {"zero_and_one", [](int32_t n, int32_t m, uint64_t s) {
             auto g = of_class(Codes::allele_counts, n, m, s);
             for (auto& z : g) z = z == 2 ? 0 : z;
             return g;
         }},
        // Every individual alike: each pair value is exact, so no path may
        // raise the inexact flag.
        {"identical_rows", [](int32_t n, int32_t m, uint64_t s) {
             auto g = of_class(Codes::allele_counts, n, m, s);
             // Row 0 is left as drawn and copied down: with M = 5, element 13 takes element 3.
             // With M = 0 there are no elements, so the remainder by zero is never evaluated.
             for (size_t e = static_cast<size_t>(m); e < g.size(); ++e) g[e] = g[e % static_cast<size_t>(m)];
             return g;
         }},
        // Counts with a rare code beyond them, here and there in the matrix.
        {"counts_with_outliers", [](int32_t n, int32_t m, uint64_t s) {
             auto g = of_class(Codes::allele_counts, n, m, s);
             // The stride is odd, so outliers alternate between -1 and 3: seed 7000 starts at
             // element 16 (-1), then 1013 (3), then 2010 (-1). A matrix of no more than s % 97
             // elements gets none.
             for (size_t e = s % 97; e < g.size(); e += 997) g[e] = e % 2 ? 3 : -1;
             return g;
         }},
    };
    return classes;
}

std::vector<Outcome> expect_literal_outcome(const Input& in, const std::string& what, int offset) {
    // The reference uses the same offset as the fast runs, so placement is not a difference
    // between them.
    const Outcome expected = run_kernel(in, talvo::Path::literal, offset);
    std::vector<Outcome> fast;
    for (talvo::Path path : fast_paths()) {
        fast.push_back(run_kernel(in, path, offset));
        const Outcome& actual = fast.back();
        const std::string where = std::string(kernel_name(in.kernel)) + " by " + talvo::path_name(path) + " on " +
                                  what + " N=" + std::to_string(in.n) + " M=" + std::to_string(in.m) +
                                  (offset ? " offset=" + std::to_string(offset) : "");
        EXPECT_TRUE(same_matrix(expected.kernel, actual.kernel)) << where;
        EXPECT_EQ(flag_names(expected.flags), flag_names(actual.flags)) << where;
        EXPECT_EQ(expected.error, actual.error) << where;
        // (Offsets are whole doubles: the matrix is always aligned to one.)
        double total = 0;
        // The weights are settled again because `observe` keeps its own copy. The address passed
        // on below is that of the outcome's copied matrix, not of the one the path wrote.
        const std::vector<double> w = pair_weights(in, &total);
        EXPECT_STREQ(talvo::path_name(expected_path(in.kernel, path, in.g.data(), in.n, in.m, w.data(),
                                                    actual.kernel.data())),
                     talvo::path_name(actual.ran.path))
            << where;
        // A fast path may hand the call to the literal steps; it must then report no fast body,
        // and must report one otherwise.
        EXPECT_EQ(actual.ran.path == talvo::Path::literal, !actual.ran.fast.ran()) << where;
    }
    // Outcomes stand in the order of `fast_paths()`, so callers can match them by index.
    return fast;
}

void expect_random_cases(Kernel kernel, std::initializer_list<RandomCase> cases, uint64_t seed) {
    for (const RandomCase& c : cases) {
        const auto g = random_genotypes(c.n, c.m, c.codes, seed++);
        expect_literal_outcome({kernel, g, c.n, c.m}, codes_name(c.codes), c.offset);
    }
}

void expect_class_outcomes(Kernel kernel, const std::vector<int32_t>& ns, const std::vector<int32_t>& ms,
                           uint64_t seed) {
    for (int32_t n : ns)
        for (int32_t m : ms)
            for (const CodeClass& c : code_classes()) {
                // The seed advances with every combination, so adding a size or a class changes
                // the genotypes of all later ones. `Input` holds g by reference, so g must outlive
                // the call.
                const auto g = c.make(n, m, seed++);
                expect_literal_outcome({kernel, g, n, m}, c.name);
            }
}

}  // namespace talvo_test
