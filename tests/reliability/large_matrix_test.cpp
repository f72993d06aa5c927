// Genotype matrices of more than 2^31 elements, and one of more than 2^32,
// are addressed correctly: element positions i*M + k are 64-bit, by the
// portable copy and the entry point.
//
// The matrices are private anonymous mappings that reserve no memory: pages
// never written read as zero and cost nothing, so only the few pages that
// hold the handful of non-zero codes are real. The codes sit on both sides of
// 2^31 and 2^32 and at the very last element, where a position squeezed into
// 32 bits would read a zero instead. The expected values come from the sparse
// codes by exact integer formulas, not from the library.
//
// N stays at 3 so the work, N^2 * M, stays a few seconds per kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "bits.h"
#include "lazy_zeros.h"
#include "routes.h"

namespace talvo_test {
namespace {

constexpr int64_t k2to31 = int64_t{1} << 31;
constexpr int64_t k2to32 = int64_t{1} << 32;

struct Code {
    int32_t row;
    int64_t marker;
    int32_t code;
};

// The non-zero codes of rows i and j, by marker.
std::map<int64_t, std::pair<int64_t, int64_t>> pair_codes(const std::vector<Code>& codes,
                                                          int32_t i, int32_t j) {
    std::map<int64_t, std::pair<int64_t, int64_t>> at;
    for (const Code& c : codes) {
        if (c.row == i) at[c.marker].first = c.code;
        if (c.row == j) at[c.marker].second = c.code;
    }
    return at;
}

int64_t distance(const std::vector<Code>& codes, int32_t i, int32_t j,
                 const std::map<int64_t, int64_t>& weights = {}) {
    int64_t d = 0;
    for (const auto& [marker, zz] : pair_codes(codes, i, j)) {
        const int64_t diff = std::llabs(zz.first - zz.second);
        d += weights.empty() ? diff : diff * (weights.count(marker) ? weights.at(marker) : 0);
    }
    return d;
}

// 1 + S + (S^2 - Q) / 2 with S the sum of the marker products, Q the sum of
// their squares: the sum over marker pairs without visiting the pairs.
int64_t interaction(const std::vector<Code>& codes, int32_t i, int32_t j) {
    int64_t s = 0, q = 0;
    for (const auto& [marker, zz] : pair_codes(codes, i, j)) {
        const int64_t d = zz.first * zz.second;
        s += d;
        q += d * d;
    }
    return 1 + s + (s * s - q) / 2;
}

struct Matrix {
    int32_t n;
    int64_t m;
    std::vector<Code> codes;
};

// N = 3 and M = 1.5 * 2^30: positions reach 4.8e9, past 2^32.
Matrix past_2_to_32() {
    const int64_t m = 3 * (int64_t{1} << 29);
    return {3, m, {{0, 7, 2}, {0, m - 1, -1},
                   {1, k2to31 - m + 5, 2},          // position 2^31 + 5
                   {1, m - 1, 1},                   // 2M - 1
                   {2, 1, -3}, {2, 5, 2},           // 2M + 1, 2M + 5: past 2^31
                   {2, k2to32 - 2 * m + 3, 1},      // 2^32 + 3
                   {2, m - 1, 2}}};                 // the last element, 3M - 1
}

// N = 3 and M = 0.75 * 2^30: positions reach 2.4e9, past 2^31.
Matrix past_2_to_31() {
    const int64_t m = 3 * (int64_t{1} << 28);
    return {3, m, {{0, 0, 1}, {0, 12, 2},
                   {1, k2to31 - 2 * m + 9, 1},      // 2^31 - M + 9, below 2^31
                   {1, m - 1, 2},
                   {2, k2to31 - 2 * m + 9, 2},      // 2^31 + 9
                   {2, k2to31 - 2 * m + 10, -2},    // 2^31 + 10
                   {2, m - 1, 1}}};                 // the last element
}

std::unique_ptr<LazyZeros<int32_t>> fill(const Matrix& x) {
    auto g = std::make_unique<LazyZeros<int32_t>>(x.n * x.m);
    if (g->mapped())
        for (const Code& c : x.codes) (*g)[c.row * x.m + c.marker] = c.code;
    return g;
}

class LargeMatrix : public ::testing::TestWithParam<Route> {
protected:
    void expect_kernel(const Matrix& x, const double* k, double (*value)(int32_t, int32_t)) {
        for (int32_t i = 0; i < x.n; ++i)
            for (int32_t j = 0; j < x.n; ++j)
                EXPECT_TRUE(same_bits(value(i, j), k[i * x.n + j]))
                    << "(" << i << ", " << j << "): expected " << describe(value(i, j))
                    << ", got " << describe(k[i * x.n + j]);
    }
};

TEST_P(LargeMatrix, IbsPast2To32Elements) {
    static const Matrix x = past_2_to_32();
    const auto g = fill(x);
    SKIP_UNLESS_MAPPED(*g);
    double k[9];
    run_call(GetParam(), Kernel::ibs, g->data(), x.n, static_cast<int32_t>(x.m), nullptr, k);
    expect_kernel(x, k, [](int32_t i, int32_t j) {
        if (i == j) return 1.0;
        // The sum of the terms 2 - |d| is the exact integer 2M - D.
        return (static_cast<double>(2 * x.m - distance(x.codes, i, j)) * 0.5) /
               static_cast<double>(x.m);
    });
}

TEST_P(LargeMatrix, WeightedWithSuppliedWeightsPast2To31Elements) {
    static const Matrix x = past_2_to_31();
    static const std::map<int64_t, int64_t> weights = {
        {0, 1}, {12, 8}, {k2to31 - 2 * x.m + 9, 2}, {k2to31 - 2 * x.m + 10, 16}, {x.m - 1, 4}};
    const auto g = fill(x);
    LazyZeros<double> w(x.m);
    SKIP_UNLESS_MAPPED(*g);
    SKIP_UNLESS_MAPPED(w);
    for (const auto& [marker, weight] : weights) w[marker] = static_cast<double>(weight);
    double k[9];
    run_call(GetParam(), Kernel::weighted_supplied, g->data(), x.n, static_cast<int32_t>(x.m),
             w.data(), k);
    expect_kernel(x, k, [](int32_t i, int32_t j) {
        if (i == j) return 1.0;
        int64_t total = 0;
        for (const auto& mw : weights) total += mw.second;
        const double s = static_cast<double>(distance(x.codes, i, j, weights));
        return 1.0 - (s * 0.5) / static_cast<double>(total);
    });
}

TEST_P(LargeMatrix, InteractionPast2To31Elements) {
    // With codes other than 0, this many markers lie past the fast path's
    // exactness bound: every route takes the literal steps, so one suffices.
    if (!GetParam().entry_point) GTEST_SKIP() << "no fast path serves this many markers";
    static const Matrix x = past_2_to_31();
    const auto g = fill(x);
    SKIP_UNLESS_MAPPED(*g);
    double k[9];
    run_call(GetParam(), Kernel::interaction, g->data(), x.n, static_cast<int32_t>(x.m), nullptr,
             k);
    expect_kernel(x, k, [](int32_t i, int32_t j) {
        return static_cast<double>(interaction(x.codes, i, j));
    });
}

std::string route_name(const testing::TestParamInfo<Route>& info) { return info.param.name; }

// The portable copy and the entry point, which takes the widest copy for
// these shapes: the positions are formed by code every path shares, and each
// call reads gigabytes.
std::vector<Route> large_routes() {
    std::vector<Route> routes;
    for (const Route& r : all_routes())
        if (r.entry_point || r.path == talvo::Path::portable) routes.push_back(r);
    return routes;
}

INSTANTIATE_TEST_SUITE_P(PortableAndEntryPoint, LargeMatrix, ::testing::ValuesIn(large_routes()), route_name);

}  // namespace
}  // namespace talvo_test
