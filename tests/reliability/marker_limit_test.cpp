// Marker counts up to INT32_MAX: every loop over markers ends where the
// markers do, whatever the chunk size that steps it. A chunk start kept in 32
// bits must never step past the last marker: at M = 2^31 - chunk + 1 the
// start of the chunk after the last one would be 2^31.
//
// Each case has N = 2 on a lazily mapped genotype matrix (16 GiB of zero
// pages, nothing reserved) with a few non-zero codes near the end, where a
// loop that stopped early or wrapped would miss them, and checks the values
// of exact closed forms. The widest fast path runs directly, so that the
// path that ran is known. The derived weights have a test of their own.
//
// In a release build a 32-bit start stepped past 2^31 - 1 may still happen
// to work (the compiler may count the loop in wider registers); under
// UndefinedBehaviorSanitizer it is reported as the signed overflow it is.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "aliased_ring.h"
#include "bits.h"
#include "lazy_zeros.h"
#include "routes.h"

namespace talvo_test {
namespace {

constexpr int64_t k2to31 = int64_t{1} << 31;

struct Code {
    int32_t row;
    int64_t back;  // markers before the end: the marker is M - back
    int32_t code;
};

struct LimitCase {
    const char* loop;  // the loop the case reaches
    Kernel kernel;
    int64_t m;
    std::vector<Code> codes;
    std::map<int64_t, int32_t> weights;  // back -> weight (supplied weights; the rest 0)
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.loop << ", M = " << c.m; }

// The chunk sizes of the marker loops: IBS bit-planes 512, IBS differences
// 1024, interaction sums 256, weighted IBS 32.
std::vector<LimitCase> limit_cases() {
    const std::vector<Code> counts = {{0, 1, 2}, {1, 3, 1}, {0, 600, 1}, {1, 600, 2}};
    const std::vector<Code> with_three = {{0, 1, 3}, {1, 2, 1}, {1, 1500, 2}};
    const std::map<int64_t, int32_t> weights = {{1, 4}, {3, 2}, {100, 8}, {600, 1}};
    std::vector<LimitCase> cases;
    for (int64_t m : {k2to31 - 511, k2to31 - 1})
        cases.push_back({"ibs bit-planes, chunks of 512", Kernel::ibs, m, counts, {}});
    for (int64_t m : {k2to31 - 1023, k2to31 - 1})
        cases.push_back({"ibs differences, chunks of 1024", Kernel::ibs, m, with_three, {}});
    // Any code other than 0 puts this many markers past the interaction
    // path's exactness bound: all zeros.
    for (int64_t m : {k2to31 - 255, k2to31 - 1})
        cases.push_back({"interaction sums, chunks of 256", Kernel::interaction, m, {}, {}});
    for (int64_t m : {k2to31 - 31, k2to31 - 1})
        cases.push_back({"weighted ibs, chunks of 32", Kernel::weighted_supplied, m, counts, weights});
    return cases;
}

// The exact value of pair (0, 1).
double expected_value(const LimitCase& c) {
    std::map<int64_t, std::pair<int64_t, int64_t>> at;  // back -> codes of rows 0, 1
    for (const Code& z : c.codes) (z.row == 0 ? at[z.back].first : at[z.back].second) = z.code;
    if (c.kernel == Kernel::interaction) return 1.0;
    if (c.kernel == Kernel::ibs) {
        int64_t d = 0;
        for (const auto& [back, zz] : at) d += std::llabs(zz.first - zz.second);
        return (static_cast<double>(2 * c.m - d) * 0.5) / static_cast<double>(c.m);
    }
    int64_t s = 0, total = 0;
    for (const auto& [back, w] : c.weights) total += w;
    for (const auto& [back, zz] : at)
        s += std::llabs(zz.first - zz.second) * (c.weights.count(back) ? c.weights.at(back) : 0);
    return 1.0 - (static_cast<double>(s) * 0.5) / static_cast<double>(total);
}

// Each case by the widest fast path this CPU has: the loops are the same in
// every copy, and each case reads 16 GiB.
class MarkerLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MarkerLimit, ChunkedLoopEndsAtTheLastMarker) {
    const LimitCase& c = GetParam();
    const Route route = widest_fast_route();
    LazyZeros<int32_t> g(2 * c.m);
    LazyZeros<double> w(c.kernel == Kernel::weighted_supplied ? c.m : 1);
    SKIP_UNLESS_MAPPED(g);
    SKIP_UNLESS_MAPPED(w);
    for (const Code& z : c.codes) g[z.row * c.m + c.m - z.back] = z.code;
    for (const auto& [back, weight] : c.weights) w[c.m - back] = weight;
    double k[4];
    const talvo::Path ran = run_call(route, c.kernel, g.data(), 2, static_cast<int32_t>(c.m), w.data(), k);
    EXPECT_STREQ(talvo::path_name(route.path), talvo::path_name(ran));
    const double v = expected_value(c);
    const double diagonal = 1.0;  // set by the IBS kernels; 1 + 0 for the interaction kernel
    EXPECT_TRUE(same_bits(v, k[1])) << "expected " << describe(v) << ", got " << describe(k[1]);
    EXPECT_TRUE(same_bits(v, k[2])) << "expected " << describe(v) << ", got " << describe(k[2]);
    EXPECT_TRUE(same_bits(diagonal, k[0]) && same_bits(diagonal, k[3]));
}

// e.g. ibs_bit_planes_chunks_of_512_M_2147483137
std::string case_name(const testing::TestParamInfo<LimitCase>& info) {
    std::string name;
    for (const char* p = info.param.loop; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    for (std::string::size_type at; (at = name.find("__")) != std::string::npos;) name.erase(at, 1);
    return name + "_M_" + std::to_string(info.param.m);
}

INSTANTIATE_TEST_SUITE_P(WidestFastPath, MarkerLimit, ::testing::ValuesIn(limit_cases()), case_name);

// The weighted kernel's derived weights, in blocks of 256 markers, through
// the entry point: N = 1 on lazily mapped zeros with a few codes near the
// end, the weight vector a ring of 2 MiB mapped over all M weights, which
// after the call holds the weights of the last 262144 markers (the
// derivation writes them in marker order). Each is sqrt(2M) / sqrt(its
// code), +infinity where the code is 0.
TEST(MarkerLimit, DerivedWeightsReachTheLastMarker) {
    const Route library = all_routes().back();
    ASSERT_TRUE(library.entry_point);
    const std::map<int64_t, int32_t> codes = {{1, 2}, {3, 1}, {300, 2}, {70000, 1}};  // back -> code
    for (int64_t m : {k2to31 - 255, k2to31 - 1}) {
        SCOPED_TRACE("M = " + std::to_string(m));
        LazyZeros<int32_t> g(m);
        AliasedRing<double> w(m);
        SKIP_UNLESS_MAPPED(g);
        SKIP_UNLESS_MAPPED(w);
        for (const auto& [back, code] : codes) g[m - back] = code;
        double k = -7.0;
        run_call(library, Kernel::weighted_derived, g.data(), 1, static_cast<int32_t>(m), w.data(), &k);
        EXPECT_EQ(k, 1.0);
        const double alpha = std::sqrt(static_cast<double>(2 * m));
        for (int64_t back = 1; back <= AliasedRing<double>::kBlockElements; ++back) {
            const double code = codes.count(back) ? codes.at(back) : 0;
            const double expected = alpha / std::sqrt(code);
            if (!same_bits(expected, w[m - back])) {
                ADD_FAILURE() << "weight of marker M - " << back << ": expected " << describe(expected) << ", got "
                              << describe(w[m - back]);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace talvo_test
