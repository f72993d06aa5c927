// The product that stands for the IBS division when M is a power of two.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/exactness.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

// The division by M becomes a product exactly when M is a power of two; the
// suites above and in_place_test.cpp compare such calls (M = 1, 64, 256,
// 512, ...) with the literal bits and flags.
TEST(IbsDivision, ByProductOnlyForPowersOfTwo) {
    using talvo::ibs_divides_by_product;
    EXPECT_FALSE(ibs_divides_by_product(0));
    EXPECT_FALSE(ibs_divides_by_product(-64));
    EXPECT_FALSE(ibs_divides_by_product(INT32_MIN));
    EXPECT_FALSE(ibs_divides_by_product(INT32_MAX));
    for (int e = 0; e <= 30; ++e) {
        const int32_t m = int32_t{1} << e;
        EXPECT_TRUE(ibs_divides_by_product(m)) << m;
        if (m > 2) {
            EXPECT_FALSE(ibs_divides_by_product(m - 1)) << m;
        }
        if (m > 1) {
            EXPECT_FALSE(ibs_divides_by_product(m + 1)) << m;
        }
    }
}

TEST(IbsDivision, PowersOfTwoPastOneChunkMatchLiteral) {
    expect_random_cases(Unweighted::ibs,
                        {{21, 512, Codes::allele_counts, 1}, {50, 1024, Codes::rare_variants, 2},
                         {9, 4096, Codes::extremes, 0}, {30, 2048, Codes::full_range, 3}},
                        54000);
}

}  // namespace
}  // namespace talvo_test
