// The worked examples of the three kernels (tests/data/worked_examples.txt),
// bit for bit, through the loaded library.
#include <gtest/gtest.h>

#include "bits.h"
#include "calls.h"
#include "worked_examples.h"

namespace talvo_test {
namespace {

::testing::AssertionResult same_doubles(const std::vector<double>& expected, const std::vector<double>& actual) {
    if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "sizes differ";
    const long at = first_difference(expected, actual);
    if (at < 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "element " << at << ": expected "
                                         << describe(expected[static_cast<size_t>(at)]) << ", got "
                                         << describe(actual[static_cast<size_t>(at)]);
}

TEST(WorkedExamples, EveryExampleOfTheTable) {
    const auto examples = worked_examples();
    ASSERT_GE(examples.size(), 4u) << "cannot read " << TALVO_WORKED_EXAMPLES;
    for (const WorkedExample& e : examples) {
        SCOPED_TRACE(e.name);
        const auto fresh = square(e.n, -7.0);
        if (e.kernel == "ibs") {
            EXPECT_TRUE(same_doubles(e.kernel_matrix, call_ibs(e.codes, e.n, e.m, fresh)));
        } else if (e.kernel == "interaction") {
            EXPECT_TRUE(same_doubles(e.kernel_matrix, call_interaction(e.codes, e.n, e.m, fresh)));
        } else {
            std::vector<double> w = e.weights_in;
            EXPECT_TRUE(same_doubles(e.kernel_matrix, call_weighted(e.codes, e.n, e.m, e.flag, w, fresh)));
            EXPECT_TRUE(same_doubles(e.weights_out, w)) << "weights";
            // The weights handed back, passed in again, give the same bits.
            std::vector<double> again = w;
            EXPECT_TRUE(same_doubles(e.kernel_matrix, call_weighted(e.codes, e.n, e.m, 1, again, fresh)));
            EXPECT_TRUE(same_doubles(w, again));
        }
    }
}

// The supplied-weights example's first value is the double just below 0.45,
// not the one nearest to it, which another order of the steps would give.
TEST(WorkedExamples, SuppliedWeightsGiveTheDoubleBelowZeroPointFortyFive) {
    std::vector<double> w = {1, 2, 3, 4};
    const auto k = call_weighted({0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1}, 3, 4, 1, w, square(3, -7.0));
    EXPECT_EQ(k[1], 0.44999999999999996);
    EXPECT_NE(k[1], 0.45);
}

}  // namespace
}  // namespace talvo_test
