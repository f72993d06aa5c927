// Every two-way interaction path against the literal path.
#include <gtest/gtest.h>

#include "literal/literal.h"
#include "random_genotypes.h"
#include "variant_cases.h"

namespace talvo_test {
namespace {

struct Shape {
    int32_t n, m;
};

class InteractionVariants : public ::testing::TestWithParam<talvo::Path> {};

TEST_P(InteractionVariants, MatchesLiteralOverShapesAndCodeClasses) {
    const Shape shapes[] = {{2, 1}, {3, 63}, {5, 64}, {7, 65}, {9, 255}, {17, 256}, {33, 257}};
    const Codes classes[] = {Codes::allele_counts, Codes::rare_variants, Codes::small_signed,
                             Codes::full_range, Codes::extremes};
    uint64_t seed = 1;
    for (const Shape& s : shapes)
        for (Codes c : classes) {
            const auto g = random_genotypes(s.n, s.m, c, seed++);
            auto expected = poisoned_kernel(s.n);
            auto actual = poisoned_kernel(s.n);
            talvo::interaction_literal({g.data(), s.n, s.m, expected.data()});
            talvo::run_interaction_on(GetParam(), {g.data(), s.n, s.m, actual.data()});
            EXPECT_TRUE(same_matrix(expected, actual))
                << "N=" << s.n << " M=" << s.m << " codes=" << codes_name(c);
        }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, InteractionVariants, ::testing::ValuesIn(runnable_paths()),
                         path_param_name);

}  // namespace
}  // namespace talvo_test
