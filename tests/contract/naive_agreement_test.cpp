// The library against the naive transcription in the test tree, over random
// inputs of many shapes and code classes: every bit of every element (any NaN
// matches any NaN), the weights, errno and the floating-point exception flags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

#include "bits.h"
#include "calls.h"
#include "naive_kernels.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

bool same_value(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || same_bits(a, b);
}

::testing::AssertionResult same_values(const std::vector<double>& expected,
                                       const std::vector<double>& actual) {
    // The loop runs to the expected size, so the actual vector must be at least as long; the
    // callers here build both with equal lengths.
    for (size_t e = 0; e < expected.size(); ++e)
        if (!same_value(expected[e], actual[e]))
            return ::testing::AssertionFailure() << "element " << e << ": expected "
                                                 << describe(expected[e]) << ", got "
                                                 << describe(actual[e]);
    return ::testing::AssertionSuccess();
}

// The observable side effects of one call besides its arrays.
struct Effects {
    int err;
    int flags;
};

template <class Call>
Effects observe(Call call) {
    // Both errno and the exception flags are sticky: a successful call does not reset them, so
    // leftovers from earlier work would be counted as effects of this call.
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    call();
    // Braced initialisers are evaluated left to right, so errno is read before anything else can
    // change it.
    Effects e{errno, std::fetestexcept(FE_ALL_EXCEPT)};
    std::feclearexcept(FE_ALL_EXCEPT);
    return e;
}

// Weight sets the caller may hand in, from ordinary to hostile.
std::vector<double> supplied_weights(int32_t m, int style, std::mt19937_64& rng) {
    // The order matters: style 1 draws from the first three entries only, style 2 from all eight.
    const double unusual[] = {0.0, -0.0, -1.5, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 4.9e-324, 1e308};
    std::vector<double> w(m > 0 ? static_cast<size_t>(m) : 0);
    for (auto& x : w) {
        // An ordinary weight is drawn first and then perhaps replaced: about one in four under
        // style 1, one in sixteen under style 2, none under style 0.
        x = std::uniform_real_distribution<double>(0.01, 3.0)(rng);
        if (style == 1 && rng() % 4 == 0) x = unusual[rng() % 3];           // zeros, negatives
        if (style == 2 && rng() % 16 == 0) x = unusual[rng() % 8];          // anything
    }
    return w;
}

struct Shape {
    int32_t n, m;
};

// Includes zero and negative counts, and marker counts on and beside 32, 64 and 128, where code
// working on blocks of markers changes from full blocks to remainders.
const Shape kShapes[] = {{0, 5},  {1, 0},   {2, 0},   {3, -1},  {1, 7},   {2, 1},   {4, 8},
                         {7, 31}, {8, 32},  {9, 33},  {16, 63}, {17, 64}, {31, 65}, {33, 127},
                         {5, 200}, {65, 129}, {100, 17}, {200, 3}, {127, 257}, {260, 40}};
const Codes kCodes[] = {Codes::allele_counts, Codes::rare_variants, Codes::small_signed,
                        Codes::full_range, Codes::extremes};

TEST(NaiveAgreement, IbsAndInteraction) {
    // The seed moves on with each combination: 20 shapes by 5 code classes use seeds 100 to 199,
    // so a failing case can be reproduced by itself.
    uint64_t seed = 100;
    for (const Shape& s : kShapes)
        for (Codes c : kCodes) {
            SCOPED_TRACE(testing::Message() << "N=" << s.n << " M=" << s.m << " " << codes_name(c));
            const auto g = random_genotypes(s.n, s.m, c, seed++);
            // Both matrices start from the same filler, so an element written by only one side
            // shows up as a difference.
            auto expected = square(s.n, -1.0), actual = square(s.n, -1.0);
            Effects want = observe([&] { naive_ibs(g.data(), s.n, s.m, expected.data()); });
            Effects got = observe([&] { actual = call_ibs(g, s.n, s.m, actual); });
            EXPECT_TRUE(same_values(expected, actual)) << "ibs";
            EXPECT_EQ(want.flags, got.flags) << "ibs flags";
            EXPECT_EQ(got.err, 0);

            expected = square(s.n, -1.0);
            actual = square(s.n, -1.0);
            want = observe([&] { naive_interaction(g.data(), s.n, s.m, expected.data()); });
            got = observe([&] { actual = call_interaction(g, s.n, s.m, actual); });
            EXPECT_TRUE(same_values(expected, actual)) << "interaction";
            EXPECT_EQ(want.flags, got.flags) << "interaction flags";
            EXPECT_EQ(got.err, 0);
        }
}

TEST(NaiveAgreement, WeightedDerivedAndSupplied) {
    std::mt19937_64 rng(7);
    uint64_t seed = 500;
    for (const Shape& s : kShapes)
        for (Codes c : kCodes)
            for (int style = -1; style < 3; ++style) {  // -1: derive; 0..2: supplied
                SCOPED_TRACE(testing::Message() << "N=" << s.n << " M=" << s.m << " "
                                                << codes_name(c) << " weights " << style);
                const auto g = random_genotypes(s.n, s.m, c, seed++);
                const int32_t flag = style < 0 ? 0 : 1;
                // No markers means an empty weight vector, so neither side has a weight to read or
                // write.
                const size_t mw = s.m > 0 ? static_cast<size_t>(s.m) : 0;
                // The -9.0 filler exposes a derived weight the library fails to store, since the
                // naive side overwrites its own copy.
                std::vector<double> w_naive = style < 0 ? std::vector<double>(mw, -9.0)
                                                        : supplied_weights(s.m, style, rng);
                // Copied before the naive run, which writes derived weights into w_naive; a later
                // copy would hand the library the answers.
                std::vector<double> w_lib = w_naive;
                auto expected = square(s.n, -1.0), actual = square(s.n, -1.0);
                Effects want = observe([&] {
                    if (s.n > 0) naive_weighted(g.data(), s.n, s.m, flag, w_naive.data(), expected.data());
                    else {
                        // The total is formed (and raises its flags) even with no pairs.
                        volatile double total = naive_weights(g.data(), s.n, s.m, flag, w_naive.data());
                        (void)total;
                    }
                });
                Effects got = observe([&] { actual = call_weighted(g, s.n, s.m, flag, w_lib, actual); });
                EXPECT_TRUE(same_values(expected, actual));
                EXPECT_TRUE(same_values(w_naive, w_lib)) << "weights";
                EXPECT_EQ(want.flags, got.flags) << "flags";
                // Compared with the naive errno and not with 0, because a negative column sum
                // legitimately sets EDOM when weights are derived.
                EXPECT_EQ(want.err, got.err) << "errno";
            }
}

}  // namespace
}  // namespace talvo_test
