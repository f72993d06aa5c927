// IBS paths against the literal path over many tiles and marker counts, and
// the bounds of its integer sums. The cases every kernel meets (tiles, chunks
// and words, edge counts, streamed stores) are in across_kernels_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/exactness.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

// Several sweeps of tiles, some walked backwards, and the marker count where
// the sums need 32 bits.
TEST(IbsVariants, MatchLiteralOverManyTilesAndManyMarkers) {
    expect_random_cases(Kernel::ibs,
                        {
                            {250, 600, Codes::allele_counts},
                            {150, 1100, Codes::small_signed},
                            {57, 32767, Codes::allele_counts},
                            {57, 32768, Codes::rare_variants},
                            {113, 32768, Codes::allele_counts},
                        },
                        7000);
}

// The integer sums stand in for the literal double sums only while every
// partial sum stays within 2^53; the bound on a term comes from the codes'
// range. Inputs past it are too large to run, so the decision is tested.
TEST(IbsExactness, TermBoundFollowsTheCodeRange) {
    EXPECT_EQ(talvo::ibs_term_bound(0, 2), 2u);
    EXPECT_EQ(talvo::ibs_term_bound(5, 5), 2u);
    EXPECT_EQ(talvo::ibs_term_bound(-2, 2), 2u);  // |t| <= max(2, 4 - 2)
    EXPECT_EQ(talvo::ibs_term_bound(0, 5), 3u);
    EXPECT_EQ(talvo::ibs_term_bound(0, INT32_MAX), uint64_t{INT32_MAX} - 2);
    // A spread past 32 bits wraps: any term, down to -2^31 + 2 ... 2^31.
    EXPECT_EQ(talvo::ibs_term_bound(-1, INT32_MAX), uint64_t{1} << 31);
    EXPECT_EQ(talvo::ibs_term_bound(INT32_MIN, INT32_MAX), uint64_t{1} << 31);
}

TEST(IbsExactness, IntegerSumsStopAt2To53) {
    const uint64_t any_term = uint64_t{1} << 31;
    EXPECT_TRUE(talvo::ibs_integer_sum_exact(1 << 22, any_term));        // 2^22 * 2^31 = 2^53
    EXPECT_FALSE(talvo::ibs_integer_sum_exact((1 << 22) + 1, any_term));
    EXPECT_TRUE(talvo::ibs_integer_sum_exact(INT32_MAX, 2));               // counts: any M
    EXPECT_TRUE(talvo::ibs_integer_sum_exact(INT32_MAX, uint64_t{1} << 22));
    EXPECT_FALSE(talvo::ibs_integer_sum_exact(INT32_MAX, (uint64_t{1} << 22) + 1));
    EXPECT_TRUE(talvo::ibs_integer_sum_exact(0, any_term));
    EXPECT_FALSE(talvo::ibs_integer_sum_exact(-1, 2));
}

}  // namespace
}  // namespace talvo_test
