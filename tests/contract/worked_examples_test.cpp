// The worked examples of the three kernels, bit for bit.
#include <gtest/gtest.h>

#include <cmath>

#include "bits.h"
#include "calls.h"

namespace talvo_test {
namespace {

void expect_bits(const std::vector<double>& expected, const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t e = 0; e < expected.size(); ++e)
        EXPECT_TRUE(same_bits(expected[e], actual[e]))
            << "element " << e << ": expected " << describe(expected[e]) << ", got "
            << describe(actual[e]);
}

TEST(WorkedExamples, Ibs) {
    const std::vector<int32_t> g = {0, 1, 2, 0, 2, 2, 2, 1, 0};
    const double a = 0.8333333333333334, b = 0.3333333333333333, c = 0.16666666666666666;
    expect_bits({1.0, a, b, a, 1.0, c, b, c, 1.0}, call_ibs(g, 3, 3, square(3, -7.0)));
    // The same values as the exact quotients of the halved sums.
    EXPECT_EQ(a, 2.5 / 3.0);
    EXPECT_EQ(b, 1.0 / 3.0);
    EXPECT_EQ(c, 0.5 / 3.0);
}

TEST(WorkedExamples, WeightedWithDerivedWeights) {
    const std::vector<int32_t> g = {0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1};
    std::vector<double> w(4, -1.0);
    const auto k = call_weighted(g, 3, 4, 0, w, square(3, -7.0));
    // Column sums 3, 2, 3, 4 and numerator sqrt(2 * 4 markers).
    const double alpha = std::sqrt(8.0);
    expect_bits({alpha / std::sqrt(3.0), alpha / std::sqrt(2.0), alpha / std::sqrt(3.0),
                 alpha / std::sqrt(4.0)},
                w);
    EXPECT_NEAR(w[0], 1.632993162, 1e-9);
    EXPECT_EQ(w[1], 2.0);
    EXPECT_NEAR(w[3], 1.414213562, 1e-9);
    EXPECT_NEAR(k[1], 0.5274697497, 1e-10);
    EXPECT_NEAR(k[2], 0.4836247715, 1e-10);
    EXPECT_EQ(k[5], 0.5);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(k[static_cast<size_t>(4 * t)], 1.0);
    // Handing the derived weights back in reproduces the kernel bit for bit.
    std::vector<double> again = w;
    expect_bits(k, call_weighted(g, 3, 4, 1, again, square(3, -7.0)));
    expect_bits(w, again);
}

TEST(WorkedExamples, WeightedWithSuppliedWeights) {
    const std::vector<int32_t> g = {0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1};
    std::vector<double> w = {1, 2, 3, 4};
    const auto k = call_weighted(g, 3, 4, 1, w, square(3, -7.0));
    const double v01 = 0.44999999999999996;
    EXPECT_NE(v01, 0.45);
    expect_bits({1.0, v01, 0.65, v01, 1.0, 0.5, 0.65, 0.5, 1.0}, k);
    expect_bits({1, 2, 3, 4}, w);
}

TEST(WorkedExamples, Interaction) {
    const std::vector<int32_t> g = {0, 1, 2, 1, 1, 2, 2, 0, 1};
    expect_bits({10, 10, 3, 10, 16, 9, 3, 9, 10}, call_interaction(g, 3, 3, square(3, -7.0)));
}

TEST(WorkedExamples, LayoutPairZeroTwoUsesRowsZeroAndTwo) {
    // N = 3, M = 2: individuals 0 and 2 read elements 0, 1 and 4, 5 and land at 2 and 6.
    const std::vector<int32_t> g = {0, 2, 1, 1, 2, 0};
    const auto k = call_ibs(g, 3, 2, square(3, -7.0));
    EXPECT_EQ(k[2], 0.0);  // 0 against 2, then 2 against 0
    EXPECT_EQ(k[6], 0.0);
    EXPECT_EQ(k[1], 0.5);
}

}  // namespace
}  // namespace talvo_test
