// Every weighted IBS path against the literal path: the kernel matrix bit for
// bit, the floating-point flags raised and errno, over shapes that straddle
// the tiles, chunks and vector widths, every class of codes and weights that
// are zero, negative, infinite, NaN, subnormal or too large to double. Its
// streamed stores and its choice by size are in the tables of every kernel
// (across_kernels_test.cpp, dispatch_test.cpp).
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fast/weighted_ibs/derived_weights.h"
#include "kernel_outcome.h"
#include "literal/literal.h"
#include "paths.h"
#include "random_genotypes.h"
#include "weighted_cases.h"

namespace talvo_test {
namespace {

using talvo::Body;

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

// ---- the bodies: blocks of lanes, and the distinct rows ----

// The body each case expects, stated here from what each is for, apart
// from the library's own choice: more than 64 markers, chunks; else, with at
// least 128 individuals of codes 0..2, weights of magnitude below 2^1023, at
// most a quarter as many distinct rows of codes as individuals and room for
// their kernel in the rows of the most common one's other individuals
// (from the fourth row of the matrix on; one row for the individuals' kinds
// and first individuals, then as many of the distinct rows' kernel rows as
// fit, each padded to whole 64-byte lines), the distinct rows; else one
// chunk.
Body expected_body(const std::vector<int32_t>& g, int32_t n, int32_t m, const std::vector<double>& w) {
    if (m > 64) return Body::weighted_chunks;
    const bool codes_0_to_2 = std::all_of(g.begin(), g.end(), [](int32_t z) { return z >= 0 && z <= 2; });
    const bool weights_fine = std::all_of(w.begin(), w.end(), [](double x) { return std::fabs(x) < 0x1p1023; });
    if (n < 128 || !codes_0_to_2 || !weights_fine) return Body::weighted_one_chunk;
    std::map<std::vector<int32_t>, std::vector<int32_t>> rows;  // codes -> individuals
    for (int32_t i = 0; i < n; ++i) rows[std::vector<int32_t>(g.begin() + i * m, g.begin() + (i + 1) * m)].push_back(i);
    const int32_t distinct = static_cast<int32_t>(rows.size());
    if (distinct > n / 4) return Body::weighted_one_chunk;
    const std::vector<int32_t>* common = nullptr;
    for (const auto& r : rows)
        if (!common || r.second.size() > common->size() ||
            (r.second.size() == common->size() && r.second[0] < (*common)[0]))
            common = &r.second;
    const int32_t per_row = n / ((distinct + 7) / 8 * 8);
    const int32_t needed = 1 + (distinct + per_row - 1) / per_row;
    const int32_t usable =
        static_cast<int32_t>(std::count_if(common->begin() + 1, common->end(), [](int32_t i) { return i >= 3; }));
    return needed <= 128 && usable >= needed ? Body::weighted_distinct_rows : Body::weighted_one_chunk;
}

// Every fast path gives the literal outcome and ran the expected body.
void expect_body(const Input& in, const std::string& what, int offset = 0) {
    std::vector<double> w = in.weights;
    if (in.kernel == Kernel::weighted_derived) {
        w.assign(static_cast<size_t>(in.m), 0.0);
        talvo::settle_weights(in.g.data(), in.n, in.m, 0, w.data());
    }
    const Body body = expected_body(in.g, in.n, in.m, w);
    const bool nan = std::any_of(w.begin(), w.end(), [](double x) { return std::isnan(x); });
    for (const Outcome& out : expect_literal_outcome(in, what, offset))
        EXPECT_STREQ(nan ? "none" : talvo::body_name(body), talvo::body_name(out.ran.fast.body))
            << what << " N=" << in.n << " M=" << in.m << " offset=" << offset;
}

// N rows drawn from `kinds` distinct rows of m codes (the first all 0, for
// a share `zero_share` of the individuals; the others rare variants, each
// made distinct), the kinds in a random order.
std::vector<int32_t> few_distinct_rows(int32_t n, int32_t m, int32_t kinds, double zero_share, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::vector<int32_t>> pool(1, std::vector<int32_t>(static_cast<size_t>(m), 0));
    while (static_cast<int32_t>(pool.size()) < kinds) {
        std::vector<int32_t> row(static_cast<size_t>(m), 0);
        for (int t = 0; t < 1 + static_cast<int>(rng() % 3); ++t) row[rng() % static_cast<size_t>(m)] = 1 + static_cast<int32_t>(rng() % 2);
        if (std::find(pool.begin(), pool.end(), row) == pool.end()) pool.push_back(row);
    }
    std::vector<int32_t> g;
    std::vector<int32_t> order;
    for (int32_t a = 0; a < kinds; ++a) order.push_back(a);  // every kind at least once
    while (static_cast<int32_t>(order.size()) < n)
        order.push_back(std::uniform_real_distribution<double>(0, 1)(rng) < zero_share
                            ? 0
                            : 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(kinds - 1)));
    std::shuffle(order.begin(), order.end(), rng);
    for (int32_t a : order) g.insert(g.end(), pool[static_cast<size_t>(a)].begin(), pool[static_cast<size_t>(a)].end());
    return g;
}

// Blocks of 16 lanes (one chunk) and of 32 (chunks) with N short of a
// block, one past it and further, chunks cut at every edge, the kernel
// matrix at 8-, 16-, 32- and 64-byte alignment.
TEST(WeightedIbsBodies, BlocksMatchLiteralAtEveryAlignmentAndEdge) {
    uint64_t seed = 3000;
    for (int32_t n : {17, 33, 37, 64, 97})
        for (int32_t m : {1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 130})
            for (int offset : {0, 1, 2, 4}) {
                const auto g = random_genotypes(n, m, seed % 2 ? Codes::allele_counts : Codes::rare_variants, seed);
                ++seed;
                expect_body({Kernel::weighted_derived, g, n, m}, "blocks", offset);
            }
    // Enough individuals for the distinct rows, but too many of them.
    for (int32_t m : {8, 40, 64}) {
        const auto g = random_genotypes(300, m, Codes::allele_counts, seed++);
        expect_body({Kernel::weighted_derived, g, 300, m}, "many distinct rows", 2);
    }
}

// The distinct rows: few kinds among many individuals, at every alignment,
// with M from 1 to 64 and the kernel's rows of the distinct rows from one
// place to many.
TEST(WeightedIbsBodies, DistinctRowsMatchLiteral) {
    uint64_t seed = 4000;
    const struct {
        int32_t n, m, kinds;
    } cases[] = {{128, 1, 3}, {128, 7, 32}, {131, 33, 20}, {200, 64, 50}, {333, 32, 83}, {500, 64, 9}, {700, 12, 160}};
    for (const auto& c : cases)
        for (int offset : {0, 1, 2, 4}) {
            const auto g = few_distinct_rows(c.n, c.m, c.kinds, 0.6, seed++);
            expect_body({Kernel::weighted_derived, g, c.n, c.m}, "kinds " + std::to_string(c.kinds), offset);
        }
    // Every individual alike: one distinct row.
    const std::vector<int32_t> alike(static_cast<size_t>(150) * 5, 1);
    expect_body({Kernel::weighted_derived, alike, 150, 5}, "all alike");
}

// n individuals of `kinds` distinct rows of 7 codes 0..1 (kind a: the bits
// of a), kind 0 at the rows `common`, the others round the rest.
std::vector<int32_t> kinds_at(int32_t n, int32_t kinds, const std::vector<int32_t>& common) {
    std::vector<int32_t> kind(static_cast<size_t>(n), -1);
    for (int32_t i : common) kind[static_cast<size_t>(i)] = 0;
    for (int32_t i = 0, next = 1; i < n; ++i)
        if (kind[static_cast<size_t>(i)] < 0) kind[static_cast<size_t>(i)] = next, next = next % (kinds - 1) + 1;
    std::vector<int32_t> g;
    for (int32_t a : kind)
        for (int bit = 0; bit < 7; ++bit) g.push_back((a >> bit) & 1);
    return g;
}

std::vector<int32_t> rows_from(int32_t first, int32_t count, int32_t step) {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < count; ++i) rows.push_back(first + step * i);
    return rows;
}

// Around the limits of the distinct rows. 256 individuals: at most 64
// distinct rows (65 take the blocks, with room for them). 128 individuals
// of 32 distinct rows: their kernel needs 1 + 32 / 4 rows of the most
// common kind's other individuals: 10 individuals are enough, 9 are not,
// nor are 10 of which two sit in the first three rows (the working space),
// though 11 with one there are.
TEST(WeightedIbsBodies, DistinctRowsAtTheirLimits) {
    const struct {
        const char* what;
        int32_t n, kinds;
        std::vector<int32_t> common;
        Body body;
    } cases[] = {
        {"64 kinds", 256, 64, rows_from(5, 40, 5), Body::weighted_distinct_rows},
        {"65 kinds", 256, 65, rows_from(5, 40, 5), Body::weighted_one_chunk},
        {"32 kinds, 10 of the most common", 128, 32, rows_from(5, 10, 3), Body::weighted_distinct_rows},
        {"32 kinds, 9 of the most common", 128, 32, rows_from(5, 9, 3), Body::weighted_one_chunk},
        {"32 kinds, 2 in the working rows", 128, 32, {0, 1, 2, 10, 20, 30, 40, 50, 60, 70}, Body::weighted_one_chunk},
        {"32 kinds, 1 in the working rows", 128, 32, {0, 1, 10, 20, 30, 40, 50, 60, 70, 80, 90},
         Body::weighted_distinct_rows},
    };
    const std::vector<double> w = {1.0, 2.0, 0.5, 3.0, 1.5, 4.0, 0.25};
    for (const auto& c : cases) {
        const auto g = kinds_at(c.n, c.kinds, c.common);
        EXPECT_STREQ(talvo::body_name(c.body), talvo::body_name(expected_body(g, c.n, 7, w))) << c.what << ": the case itself";
        expect_body({Kernel::weighted_supplied, g, c.n, 7, w}, c.what);
    }
}

// Supplied weights of every kind with few distinct rows: zeros, signs,
// subnormals and weights summing to zero (the value of two equal rows is
// then NaN, with the invalid flag) keep the distinct rows; infinite and
// huge weights take the blocks, NaN weights the literal steps.
TEST(WeightedIbsBodies, DistinctRowsOverWeightKinds) {
    uint64_t seed = 6000;
    for (WeightKind kind : all_weight_kinds()) {
        const auto g = few_distinct_rows(200, 40, 30, 0.6, seed);
        const auto w = make_weights(kind, 40, seed++);
        expect_body({Kernel::weighted_supplied, g, 200, 40, w}, std::string("weights=") + weight_kind_name(kind), 1);
    }
    const auto g = few_distinct_rows(160, 3, 5, 0.6, seed++);
    expect_body({Kernel::weighted_supplied, g, 160, 3, {1.0, -1.0, 0.0}}, "weights summing to 0");
}

// A call runs on a thread whose whole stack is 64 KiB.
struct SmallStackJob {
    talvo::Path path;
    bool same = false;
    std::vector<Body> bodies;
};

void* small_stack_main(void* arg) {
    auto* job = static_cast<SmallStackJob*>(arg);
    job->same = true;
    // Chunks, one chunk, and the distinct rows (supplied weights: derived
    // ones would be infinite at the markers where every code is 0).
    const struct {
        Shape s;
        std::vector<int32_t> g;
        bool derived;
    } cases[] = {{{70, 300}, random_genotypes(70, 300, Codes::rare_variants, 9), true},
                 {{70, 64}, random_genotypes(70, 64, Codes::rare_variants, 9), true},
                 {{400, 20}, few_distinct_rows(400, 20, 60, 0.6, 9), false}};
    for (const auto& c : cases) {
        const Shape s = c.s;
        std::vector<double> w(static_cast<size_t>(s.m), 1.5);
        const double total = talvo::settle_weights(c.g.data(), s.n, s.m, c.derived ? 0 : 1, w.data());
        auto expected = poisoned_kernel(s.n);
        auto actual = poisoned_kernel(s.n);
        talvo::weighted_ibs_literal({{c.g.data(), s.n, s.m, expected.data()}, w.data(), total});
        const talvo::Ran ran =
            talvo::run_weighted_ibs_on(job->path, {{c.g.data(), s.n, s.m, actual.data()}, w.data(), total});
        job->bodies.push_back(ran.fast.body);
        job->same = job->same && std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)) == 0;
    }
    return nullptr;
}

class WeightedIbsOnASmallStack : public ::testing::TestWithParam<talvo::Path> {};

TEST_P(WeightedIbsOnASmallStack, RunsOnA64KiBStack) {
    SmallStackJob job{GetParam(), false, {}};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, small_stack_main, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.same);
    ASSERT_EQ(job.bodies.size(), 3u);
    EXPECT_STREQ(talvo::body_name(Body::weighted_chunks), talvo::body_name(job.bodies[0]));
    EXPECT_STREQ(talvo::body_name(Body::weighted_one_chunk), talvo::body_name(job.bodies[1]));
    EXPECT_STREQ(talvo::body_name(Body::weighted_distinct_rows), talvo::body_name(job.bodies[2]));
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
