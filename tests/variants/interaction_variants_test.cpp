// Two-way interaction paths against the literal path over many tiles, and
// the bound of its exact integers. The cases every kernel meets (tiles,
// groups, chunks and words, edge counts, streamed stores) are in
// across_kernels_test.cpp; the packed sums at their limit in
// exactness_bounds_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/exactness.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

// Several sweeps of tiles, some walked backwards.
TEST(InteractionVariants, MatchLiteralOverManyTiles) {
    expect_random_cases(Kernel::interaction,
                        {
                            {170, 300, Codes::allele_counts},
                            {130, 4200, Codes::small_signed},
                            {130, 7000, Codes::small_signed},
                        },
                        7000);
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

}  // namespace
}  // namespace talvo_test
