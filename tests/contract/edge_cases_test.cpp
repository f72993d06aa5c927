// The results each kernel gives at the edges of its counts, codes and weights.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>

#include "bits.h"
#include "calls.h"

namespace talvo_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSentinel = -123.25;

// Elements compare bit for bit, except that any NaN matches an expected NaN.
void expect_matrix(const std::vector<double>& expected, const std::vector<double>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t e = 0; e < expected.size(); ++e) {
        if (std::isnan(expected[e]))
            EXPECT_TRUE(std::isnan(actual[e])) << "element " << e << ": " << describe(actual[e]);
        else
            EXPECT_TRUE(same_bits(expected[e], actual[e]))
                << "element " << e << ": expected " << describe(expected[e]) << ", got "
                << describe(actual[e]);
    }
}

// Counts that mean "no individuals" or "no markers" read no genotype (and no
// weight): null pointers prove it.
TEST(EdgeCases, NoIndividualsLeavesTheKernelUntouched) {
    for (int32_t n : {0, -1, INT_MIN}) {
        for (int32_t m : {5, 0, -2}) {
            int32_t nn = n, mm = m;
            double k[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
            lib().ibs(nullptr, &nn, &mm, k);
            lib().interaction(nullptr, &nn, &mm, k);
            int32_t flag = 1;
            std::vector<double> w(m > 0 ? static_cast<size_t>(m) : 1, 3.0);
            lib().weighted(nullptr, &nn, &mm, &flag, w.data(), k);
            for (double x : k) EXPECT_EQ(x, kSentinel) << "N=" << n << " M=" << m;
        }
    }
}

TEST(EdgeCases, NoIndividualsStillDerivesInfiniteWeights) {
    int32_t n = 0, m = 3, flag = 0;
    std::vector<double> w(3, 5.0);
    double k = kSentinel;
    lib().weighted(nullptr, &n, &m, &flag, w.data(), &k);
    EXPECT_EQ(k, kSentinel);
    for (double x : w) EXPECT_EQ(x, kInf);
}

TEST(EdgeCases, OneIndividual) {
    int32_t one = 1;
    for (int32_t m : {0, -1, 4}) {
        double k = kSentinel;
        lib().ibs(nullptr, &one, &m, &k);  // reads no genotype
        EXPECT_EQ(k, 1.0);
    }
    const std::vector<int32_t> g = {2, 1, 2};
    EXPECT_EQ(call_interaction(g, 1, 3, {kSentinel})[0], 34.0);
    // Derived weights: sqrt(2M) / sqrt(code); infinite where the code is 0.
    const std::vector<int32_t> h = {4, 0, 1};
    std::vector<double> w(3, 0.0);
    EXPECT_EQ(call_weighted(h, 1, 3, 0, w, {kSentinel})[0], 1.0);
    expect_matrix({std::sqrt(6.0) / 2.0, kInf, std::sqrt(6.0)}, w);
}

TEST(EdgeCases, NoMarkers) {
    for (int32_t m : {0, -1}) {
        const double off = m == 0 ? kNaN : -0.0;  // 0/0, or +0 divided by a negative count
        expect_matrix({1.0, off, off, 1.0}, call_ibs({}, 2, m, square(2, kSentinel)));
        for (int32_t flag : {0, 1}) {
            std::vector<double> none;  // weights are neither read nor written
            int32_t n = 2, mm = m;
            auto k = square(2, kSentinel);
            lib().weighted(nullptr, &n, &mm, &flag, nullptr, k.data());
            expect_matrix({1.0, kNaN, kNaN, 1.0}, k);
        }
        expect_matrix(std::vector<double>(9, 1.0), call_interaction({}, 3, m, square(3, kSentinel)));
    }
}

struct IbsCodeCase {
    int32_t a, b;
    double expected;
};

TEST(EdgeCases, IbsCodesOutsideTheAlleleCounts) {
    const IbsCodeCase cases[] = {
        {0, 3, -0.5},
        {-1, 2, -0.5},
        {5, 5, 1.0},
        {0, 2, 0.0},
        {2, 2, 1.0},
        // The difference wraps to -(2^31 - 1); the term is -(2^31 - 3).
        {INT_MAX, -2, -(2147483648.0 - 3.0) / 2.0},
        // |INT_MIN| stays INT_MIN; 2 - INT_MIN wraps to -(2^31 - 2).
        {INT_MIN, 0, -(1073741824.0 - 1.0)},
        {INT_MIN, INT_MAX, (2.0 - 1.0) / 2.0},  // difference wraps to 1
    };
    for (const auto& c : cases) {
        const auto k = call_ibs({c.a, c.b}, 2, 1, square(2, kSentinel));
        EXPECT_TRUE(same_bits(k[1], c.expected)) << c.a << " vs " << c.b << ": " << describe(k[1]);
        EXPECT_TRUE(same_bits(k[2], c.expected));
        EXPECT_EQ(k[0], 1.0);
    }
}

TEST(EdgeCases, InteractionSignedAndDiagonalCodes) {
    expect_matrix({10, 0, 0, 4}, call_interaction({-1, 2, 1, -1}, 2, 2, square(2, kSentinel)));
    expect_matrix({25, 1, 1, 1}, call_interaction({2, 2, 0, 0}, 2, 2, square(2, kSentinel)));
}

TEST(EdgeCases, InteractionProductsWrapButInteractionTermsDoNot) {
    const int32_t c = 50000;  // c^2 = 2.5e9: above 2^31 - 1, below 2^32
    const double c2 = 2500000000.0, two32 = 4294967296.0;
    EXPECT_EQ(call_interaction({c}, 1, 1, {0.0})[0], 1.0 + c2 - two32);
    EXPECT_EQ(call_interaction({1, c}, 1, 2, {0.0})[0], 2.0 + 2.0 * c2 - two32);
    EXPECT_EQ(call_interaction({INT_MIN}, 1, 1, {0.0})[0], 1.0);  // (-2^31)^2 wraps to 0
}

TEST(EdgeCases, WeightFlagOtherThanOneDerivesAndOverwrites) {
    const std::vector<int32_t> g = {0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1};
    std::vector<double> derived(4, -1.0);
    const auto reference = call_weighted(g, 3, 4, 0, derived, square(3, kSentinel));
    for (int32_t flag : {2, -1, 256, INT_MIN, INT_MAX}) {
        std::vector<double> w(4, -1.0);
        expect_matrix(reference, call_weighted(g, 3, 4, flag, w, square(3, kSentinel)));
        expect_matrix(derived, w);
    }
    std::vector<double> supplied(4, 1.0);
    call_weighted(g, 3, 4, 1, supplied, square(3, kSentinel));
    expect_matrix(std::vector<double>(4, 1.0), supplied);
}

TEST(EdgeCases, ZeroColumnSumGivesInfiniteWeightAndNaNPairs) {
    const std::vector<int32_t> g = {0, 1, 0, 2, 0, 1};  // marker 0 is 0 everywhere
    std::vector<double> w(2, 0.0);
    errno = 0;
    const auto k = call_weighted(g, 3, 2, 0, w, square(3, kSentinel));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(w[0], kInf);
    EXPECT_EQ(w[1], std::sqrt(4.0) / std::sqrt(4.0));
    expect_matrix({1, kNaN, kNaN, kNaN, 1, kNaN, kNaN, kNaN, 1}, k);
}

TEST(EdgeCases, NegativeColumnSumSetsErrnoAndGivesNaN) {
    const std::vector<int32_t> g = {-3, 2, 1, 2};  // column sums -2 and 4
    std::vector<double> w(2, 0.0);
    errno = 0;
    const auto k = call_weighted(g, 2, 2, 0, w, square(2, kSentinel));
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(std::isnan(w[0]));
    EXPECT_EQ(w[1], 1.0);
    expect_matrix({1, kNaN, kNaN, 1}, k);
}

TEST(EdgeCases, ErrnoIsLeftAloneOtherwise) {
    const std::vector<int32_t> g = {0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1};
    errno = 4242;
    call_ibs(g, 3, 4, square(3, 0));
    call_interaction(g, 3, 4, square(3, 0));
    std::vector<double> w(4, 0.0);
    call_weighted(g, 3, 4, 0, w, square(3, 0));  // zero and positive sums only
    call_weighted(g, 3, 4, 1, w, square(3, 0));
    EXPECT_EQ(errno, 4242);
}

TEST(EdgeCases, SuppliedWeightsSummingToZero) {
    // Rows: none, a difference at the +1 marker, at the -1 marker, at the 0 marker.
    const std::vector<int32_t> g = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> w = {1.0, -1.0, 0.0};
    const auto k = call_weighted(g, 4, 3, 1, w, square(4, kSentinel));
    EXPECT_EQ(k[0 * 4 + 1], -kInf);  // s > 0 divided by a zero total
    EXPECT_EQ(k[0 * 4 + 2], kInf);   // s < 0
    EXPECT_TRUE(std::isnan(k[0 * 4 + 3]));  // s == 0
    EXPECT_TRUE(std::isnan(k[1 * 4 + 2]));  // +1 and -1 cancel
    EXPECT_EQ(k[2 * 4 + 3], kInf);
}

TEST(EdgeCases, WeightedClosedFormsForPositiveWeights) {
    // Equal rows, rows one apart everywhere, 0 against 2 everywhere.
    const std::vector<int32_t> g = {0, 1, 2, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1, 2};
    for (double scale : {1.0, 0x1p-40, 0x1p+60}) {
        std::vector<double> w = {0.3 * scale, 7.0 * scale, 1e-3 * scale, 2.5 * scale, 11.0 * scale};
        const auto k = call_weighted(g, 3, 5, 1, w, square(3, kSentinel));
        EXPECT_EQ(k[1], 0.5) << scale;   // rows 0 and 1 differ by 1 at every marker
        EXPECT_EQ(k[2], 1.0) << scale;   // rows 0 and 2 are equal
        EXPECT_EQ(k[5], 0.5) << scale;
    }
    const std::vector<int32_t> opposite = {0, 2, 0, 2, 0, 2};
    std::vector<double> w = {0.1, 0.7, 1.3};
    EXPECT_TRUE(same_bits(call_weighted(opposite, 2, 3, 1, w, square(2, 0))[1], 0.0));
}

}  // namespace
}  // namespace talvo_test
