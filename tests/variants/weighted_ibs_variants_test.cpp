// Every weighted IBS path against the literal path: the kernel matrix bit for
// bit, the floating-point flags raised and errno, over shapes that straddle
// the tiles, chunks and vector widths, every class of codes and weights that
// are zero, negative, infinite, NaN, subnormal or too large to double. Its
// streamed stores and its choice by size are in the tables of every kernel
// (across_kernels_test.cpp, dispatch_test.cpp).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fast/weighted_ibs/derived_weights.h"
#include "kernel_outcome.h"
#include "literal/literal.h"
#include "paths.h"
#include "random_genotypes.h"
#include "weighted_cases.h"

namespace talvo_test {
namespace {

struct Shape {
    int32_t n, m;
};

// Derived weights over shapes around the tile (32 individuals), the chunk
// (32 markers), the vector (4 lanes) and longer marker runs.
TEST(WeightedIbsVariants, MatchesLiteralOverShapesAndCodes) {
    std::vector<Shape> shapes = {{1, 5}, {2, 0}, {3, -1}};
    for (int32_t n : {2, 3, 5, 31, 32, 33, 36, 64, 65, 70})
        for (int32_t m : {1, 3, 4, 31, 32, 33, 63, 64, 65}) shapes.push_back({n, m});
    for (int32_t n : {5, 33})
        for (int32_t m : {255, 256, 257, 1023, 1024, 1025}) shapes.push_back({n, m});
    uint64_t seed = 1;
    for (const Shape& s : shapes)
        for (const WeightedCodes& c : weighted_code_classes()) {
            const auto g = make_codes(c, s.n, s.m, seed++);
            expect_literal_outcome({Kernel::weighted_derived, g, s.n, s.m}, std::string("codes=") + c.name);
        }
}

// Supplied weights of every kind, each mixed into otherwise ordinary weights.
TEST(WeightedIbsVariants, MatchesLiteralOverWeightKinds) {
    const Shape shapes[] = {{33, 65}, {65, 33}, {7, 97}, {40, 130}};
    uint64_t seed = 100;
    for (const Shape& s : shapes)
        for (const WeightedCodes& c : weighted_code_classes())
            for (WeightKind kind : all_weight_kinds()) {
                const auto g = make_codes(c, s.n, s.m, seed);
                const auto w = make_weights(kind, s.m, seed++);
                expect_literal_outcome({Kernel::weighted_supplied, g, s.n, s.m, w},
                                       std::string("weights=") + weight_kind_name(kind) + ", codes=" + c.name);
            }
}

// One weight kind at a time in a whole chunk, the others plain, so a chunk of
// markers meets exactly one kind of trouble.
TEST(WeightedIbsVariants, MatchesLiteralWithTroubleInOneChunk) {
    const Shape s{37, 96};
    uint64_t seed = 500;
    for (WeightKind kind : all_weight_kinds())
        for (int chunk = 0; chunk < 3; ++chunk) {
            auto w = make_weights(WeightKind::positive, s.m, seed);
            const auto trouble = make_weights(kind, s.m, seed + 1);
            for (int k = 32 * chunk; k < 32 * chunk + 32; ++k) w[static_cast<size_t>(k)] = trouble[static_cast<size_t>(k)];
            const auto g = make_codes(weighted_code_classes()[0], s.n, s.m, seed++);
            expect_literal_outcome({Kernel::weighted_supplied, g, s.n, s.m, w},
                                   std::string("weights=") + weight_kind_name(kind) + " in chunk " +
                                       std::to_string(chunk));
        }
}

// The exact differences |z_i w - z_j w| stand in for the literal |d| * w
// only while |w| < 2^1023: weights just below, at and just above that bound,
// of either sign, with codes 0, 1 and 2 (1 * w and 2 * w: the second
// overflows from the bound on, where |d| * w = w does not).
TEST(WeightedIbsVariants, MatchesLiteralAroundTheLargestExactWeight) {
    const double bound = 0x1p1023;
    for (double w0 : {std::nextafter(bound, 0.0), bound, std::nextafter(bound, HUGE_VAL)})
        for (double sign : {1.0, -1.0})
            for (int32_t m : {1, 33}) {
                std::vector<int32_t> g;
                for (int32_t code : {0, 1, 2}) g.insert(g.end(), static_cast<size_t>(m), code);
                const std::vector<double> w(static_cast<size_t>(m), sign * w0);
                expect_literal_outcome({Kernel::weighted_supplied, g, 3, m, w}, "weights " + describe(sign * w0));
            }
}

// A call runs on a thread whose whole stack is 64 KiB.
struct SmallStackJob {
    talvo::Path path;
    bool same = false;
};

void* small_stack_main(void* arg) {
    auto* job = static_cast<SmallStackJob*>(arg);
    job->same = true;
    for (const Shape s : {Shape{70, 300}, Shape{70, 64}}) {  // chunks, and one chunk
        const auto g = random_genotypes(s.n, s.m, Codes::rare_variants, 9);
        std::vector<double> w(static_cast<size_t>(s.m));
        const double total = talvo::settle_weights(g.data(), s.n, s.m, 0, w.data());
        auto expected = poisoned_kernel(s.n);
        auto actual = poisoned_kernel(s.n);
        talvo::weighted_ibs_literal({{g.data(), s.n, s.m, expected.data()}, w.data(), total});
        talvo::run_weighted_ibs_on(job->path, {{g.data(), s.n, s.m, actual.data()}, w.data(), total});
        job->same = job->same && std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)) == 0;
    }
    return nullptr;
}

class WeightedIbsOnASmallStack : public ::testing::TestWithParam<talvo::Path> {};

TEST_P(WeightedIbsOnASmallStack, RunsOnA64KiBStack) {
    SmallStackJob job{GetParam()};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, small_stack_main, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.same);
}

INSTANTIATE_TEST_SUITE_P(FastPaths, WeightedIbsOnASmallStack, ::testing::ValuesIn(fast_paths()),
                         path_param_name);

// The blocked settlement against the literal one: the weights written (bits),
// the total, errno and the flags, for every flag value that derives, and
// for the flag 1 that leaves the weights alone.
TEST(WeightedSettlement, BlockedMatchesLiteral) {
    const Shape shapes[] = {{0, 3}, {1, 4}, {3, 0}, {3, -2}, {5, 255}, {9, 256}, {4, 257}, {17, 600}, {40, 33}};
    uint64_t seed = 900;
    for (const Shape& s : shapes)
        for (const WeightedCodes& c : weighted_code_classes())
            for (int32_t flag : {0, 1, 2, -1, 256}) {
                const auto g = make_codes(c, s.n, s.m, seed);
                const size_t m = s.m > 0 ? static_cast<size_t>(s.m) : 0;
                std::vector<double> expected = make_weights(WeightKind::positive, s.m, seed++);
                std::vector<double> actual = expected;
                errno = 0;
                std::feclearexcept(FE_ALL_EXCEPT);
                const double total_expected = talvo::settle_weights(g.data(), s.n, s.m, flag, expected.data());
                const int flags_expected = std::fetestexcept(FE_ALL_EXCEPT);
                const int error_expected = errno;
                errno = 0;
                std::feclearexcept(FE_ALL_EXCEPT);
                const double total_actual = talvo::settle_weights_blocked(g.data(), s.n, s.m, flag, actual.data());
                const int flags_actual = std::fetestexcept(FE_ALL_EXCEPT);
                const int error_actual = errno;
                const std::string where = std::string("codes=") + c.name + " flag=" + std::to_string(flag) +
                                          " N=" + std::to_string(s.n) + " M=" + std::to_string(s.m);
                EXPECT_EQ(first_difference(expected.data(), actual.data(), m), -1) << where;
                EXPECT_TRUE(same_bits(total_expected, total_actual)) << where;
                EXPECT_EQ(flag_names(flags_expected), flag_names(flags_actual)) << where;
                EXPECT_EQ(error_expected, error_actual) << where;
            }
}

// A column sum below zero gives a NaN weight and EDOM through either settlement.
TEST(WeightedSettlement, NegativeColumnSumSetsEdom) {
    const std::vector<int32_t> g = {1, -3, 2, 0, -1, 2};  // 2 individuals, 3 markers: sums 1, -4, 4
    std::vector<double> w(3);
    errno = 0;
    talvo::settle_weights_blocked(g.data(), 2, 3, 0, w.data());
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(std::isnan(w[1]));
    EXPECT_EQ(w[2], std::sqrt(6.0) / 2.0);
}

}  // namespace
}  // namespace talvo_test
