// Every IBS path against the literal path: the kernel matrix bit for bit,
// the floating-point flags raised, and the path that ran, over shapes that
// straddle the fast paths' tiles (48 individuals for one chunk of markers;
// 80 with 16-bit sums below 32768 markers, 56 from there on; 32 for codes
// beyond three values), chunks (512 and 1024 markers), 64-bit words, 256-bit
// vectors and 4-wide blocks, every class of codes, and matrices large enough
// to be streamed.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/exactness.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"
#include "paths.h"

namespace talvo_test {
namespace {

// Every shape has work, and no test input comes near the bound of the
// integer sums (M * 2^31 <= 2^53), so every fast path must run.
void expect_ibs_outcomes(const std::vector<int32_t>& ns, const std::vector<int32_t>& ms,
                         uint64_t seed) {
    for (int32_t n : ns)
        for (int32_t m : ms)
            for (const CodeClass& c : code_classes()) {
                const auto g = c.make(n, m, seed++);
                expect_literal_outcome(Unweighted::ibs, g, n, m, c.name);
            }
}

TEST(IbsVariants, MatchLiteralAroundTilesWordsAndVectors) {
    expect_ibs_outcomes({2, 3, 4, 5, 31, 32, 33, 47, 48, 49, 97},
                        {1, 3, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257}, 1);
}

TEST(IbsVariants, MatchLiteralAroundChunks) {
    expect_ibs_outcomes({5, 79, 80, 81}, {511, 512, 513, 1024, 1025}, 5000);
}

// Several sweeps of tiles, some walked backwards, and the marker count where
// the sums need 32 bits.
TEST(IbsVariants, MatchLiteralOverManyTilesAndManyMarkers) {
    expect_random_cases(Unweighted::ibs,
                        {
                            {250, 600, Codes::allele_counts},
                            {150, 1100, Codes::small_signed},
                            {57, 32767, Codes::allele_counts},
                            {57, 32768, Codes::rare_variants},
                            {113, 32768, Codes::allele_counts},
                        },
                        7000);
}

// From 16 MiB on the kernel matrix is streamed in whole cache lines; rows
// that start inside a line (odd N, a kernel matrix not on a line boundary)
// leave partial lines at both ends of every run.
TEST(IbsVariants, MatchLiteralWhenStreamed) {
    expect_random_cases(Unweighted::ibs,
                        {
                            {1449, 3, Codes::allele_counts, 0},
                            {1449, 64, Codes::rare_variants, 1},
                            {1503, 5, Codes::allele_counts, 3},
                            {1450, 40, Codes::small_signed, 0},
                            {1451, 2, Codes::extremes, 5},
                        },
                        9000);
}

// Counts at the edges (no pair, no marker): the literal path runs, with its
// NaN (0/0, invalid) and -0.0 off the diagonal.
TEST(IbsVariants, EdgeCountsTakeTheLiteralPath) {
    const auto g = random_genotypes(4, 3, Codes::allele_counts, 77);
    for (int32_t n : {-1, 0, 1, 4})
        for (int32_t m : {-1, 0, 3}) {
            expect_literal_outcome(Unweighted::ibs, g, n, m, "edge counts");
        }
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

TEST(IbsDispatch, ChoosesThePathBySize) { expect_choice_by_size(Unweighted::ibs); }

}  // namespace
}  // namespace talvo_test
