#include "kernel_outcome.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>

#include "expected_path.h"
#include "literal/literal.h"
#include "random_genotypes.h"
#include "paths.h"
#include "weighted_cases.h"  // flag_names

namespace talvo_test {

Outcome run_kernel(Unweighted kernel, talvo::Path path, const std::vector<int32_t>& g, int32_t n,
                   int32_t m, int offset) {
    const std::vector<double> poisoned = poisoned_kernel(n);
    std::vector<double> buffer(poisoned.size() + static_cast<size_t>(offset), 0.0);
    std::memcpy(buffer.data() + offset, poisoned.data(), poisoned.size() * sizeof(double));
    const talvo::KernelCall call{g.data(), n, m, buffer.data() + offset};
    Outcome out;
    std::feclearexcept(FE_ALL_EXCEPT);
    if (path == talvo::Path::literal) {
        if (kernel == Unweighted::ibs) talvo::ibs_literal(call);
        else talvo::interaction_literal(call);
    } else {
        out.ran = kernel == Unweighted::ibs ? talvo::run_ibs_on(path, call) : talvo::run_interaction_on(path, call);
    }
    out.flags = std::fetestexcept(FE_ALL_EXCEPT);
    out.kernel.assign(buffer.begin() + offset, buffer.end());
    return out;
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
             for (size_t e = static_cast<size_t>(m); e < g.size(); ++e) g[e] = g[e % static_cast<size_t>(m)];
             return g;
         }},
        // Counts with a rare code beyond them, here and there in the matrix.
        {"counts_with_outliers", [](int32_t n, int32_t m, uint64_t s) {
             auto g = of_class(Codes::allele_counts, n, m, s);
             for (size_t e = s % 97; e < g.size(); e += 997) g[e] = e % 2 ? 3 : -1;
             return g;
         }},
    };
    return classes;
}

void expect_literal_outcome(Unweighted kernel, const std::vector<int32_t>& g, int32_t n, int32_t m,
                            const std::string& what, int offset) {
    const Kernel which = kernel == Unweighted::ibs ? Kernel::ibs : Kernel::interaction;
    const Outcome expected = run_kernel(kernel, talvo::Path::literal, g, n, m, offset);
    for (talvo::Path path : fast_paths()) {
        const Outcome actual = run_kernel(kernel, path, g, n, m, offset);
        const std::string where = std::string(talvo::path_name(path)) + " on " + what +
                                  " N=" + std::to_string(n) + " M=" + std::to_string(m) +
                                  (offset ? " offset=" + std::to_string(offset) : "");
        EXPECT_TRUE(same_matrix(expected.kernel, actual.kernel)) << where;
        EXPECT_EQ(flag_names(expected.flags), flag_names(actual.flags)) << where;
        EXPECT_STREQ(talvo::path_name(expected_path(which, path, g.data(), n, m)), talvo::path_name(actual.ran))
            << where;
    }
}

void expect_random_cases(Unweighted kernel, std::initializer_list<RandomCase> cases, uint64_t seed) {
    for (const RandomCase& c : cases) {
        const auto g = random_genotypes(c.n, c.m, c.codes, seed++);
        expect_literal_outcome(kernel, g, c.n, c.m, codes_name(c.codes), c.offset);
    }
}

void expect_choice_by_size(Unweighted kernel) {
    const talvo::Path widest = fast_paths().back();
    const struct {
        int32_t n, m;
        talvo::Path path;
    } cases[] = {{3, 5, talvo::Path::literal}, {30, 40, talvo::Path::portable}, {200, 64, widest}};
    for (const auto& c : cases) {
        const auto g = random_genotypes(c.n, c.m, Codes::allele_counts, 31);
        const Outcome expected = run_kernel(kernel, talvo::Path::literal, g, c.n, c.m);
        std::vector<double> k = poisoned_kernel(c.n);
        const talvo::KernelCall call{g.data(), c.n, c.m, k.data()};
        const talvo::Path ran =
            kernel == Unweighted::ibs ? talvo::run_ibs(call) : talvo::run_interaction(call);
        EXPECT_STREQ(talvo::path_name(c.path), talvo::path_name(ran)) << "N=" << c.n << " M=" << c.m;
        EXPECT_TRUE(same_matrix(expected.kernel, k)) << "N=" << c.n << " M=" << c.m;
    }
}

}  // namespace talvo_test
