// Every two-way interaction path against the literal path: the kernel matrix
// bit for bit, the floating-point flags raised, and the path that ran, over
// shapes that straddle the fast paths' tiles (48 individuals for up to 128
// markers; 56 up to 4096 markers, where S and R share a word; 40 beyond),
// groups of four, chunks (256 markers per sum), 64-bit words, every class of
// codes, and matrices large enough to be streamed. Codes outside -2..2 must
// leave the call to the literal steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "expected_path.h"
#include "core/exactness.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"
#include "paths.h"

namespace talvo_test {
namespace {

void expect_interaction_outcomes(const std::vector<int32_t>& ns, const std::vector<int32_t>& ms,
                                 uint64_t seed) {
    for (int32_t n : ns)
        for (int32_t m : ms)
            for (const CodeClass& c : code_classes()) {
                const auto g = c.make(n, m, seed++);
                expect_literal_outcome(Unweighted::interaction, g, n, m, c.name);
            }
}

TEST(InteractionVariants, MatchLiteralAroundTilesGroupsAndWords) {
    expect_interaction_outcomes({1, 2, 3, 4, 5, 31, 32, 33, 47, 48, 49, 97},
                                {1, 2, 3, 63, 64, 65, 127, 128, 129}, 1);
}

TEST(InteractionVariants, MatchLiteralAroundChunks) {
    expect_interaction_outcomes({5, 55, 56, 57}, {129, 255, 256, 257, 513}, 5000);
    expect_interaction_outcomes({39, 40, 41}, {4096, 4097}, 6000);
}

// Several sweeps of tiles, some walked backwards.
TEST(InteractionVariants, MatchLiteralOverManyTiles) {
    expect_random_cases(Unweighted::interaction,
                        {
                            {170, 300, Codes::allele_counts},
                            {130, 4200, Codes::small_signed},
                        },
                        7000);
}

// From 16 MiB on the kernel matrix is streamed in whole cache lines; odd N or
// a kernel matrix off a line boundary leaves partial lines at run ends.
TEST(InteractionVariants, MatchLiteralWhenStreamed) {
    expect_random_cases(Unweighted::interaction,
                        {
                            {1449, 3, Codes::allele_counts, 0},
                            {1450, 64, Codes::rare_variants, 1},
                            {1503, 5, Codes::small_signed, 3},
                            {1449, 130, Codes::allele_counts, 5},
                        },
                        9000);
}

TEST(InteractionVariants, EdgeCountsTakeTheLiteralPath) {
    const auto g = random_genotypes(4, 3, Codes::allele_counts, 77);
    for (int32_t n : {-1, 0, 1, 4})
        for (int32_t m : {-1, 0, 3}) expect_literal_outcome(Unweighted::interaction, g, n, m, "edge counts");
}

// Codes of magnitude c keep every value of the literal steps within 2^53
// while 1 + c^2 M + c^4 M (M - 1) / 2 <= 2^53; the fast paths take c <= 2.
TEST(InteractionExactness, BoundOnMarkersFollowsTheLargestCode) {
    EXPECT_TRUE(talvo::interaction_integer_exact(1 << 25, 2));
    EXPECT_FALSE(talvo::interaction_integer_exact((1 << 25) + 1, 2));
    EXPECT_TRUE(talvo::interaction_integer_exact((1 << 27) - 1, 1));
    EXPECT_FALSE(talvo::interaction_integer_exact(1 << 27, 1));
    EXPECT_TRUE(talvo::interaction_integer_exact(INT32_MAX, 0));  // every product 0: v = 1
    EXPECT_FALSE(talvo::interaction_integer_exact(1, 3));
    EXPECT_TRUE(talvo::interaction_integer_exact(0, 2));
    EXPECT_FALSE(talvo::interaction_integer_exact(-1, 2));
}

TEST(InteractionDispatch, ChoosesThePathBySize) { expect_choice_by_size(Unweighted::interaction); }

}  // namespace
}  // namespace talvo_test
