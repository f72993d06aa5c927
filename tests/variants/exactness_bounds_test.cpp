// Every bound a fast path relies on, at the bound, one below and one above,
// with the input that is worst for it (every term as large as the codes
// allow), against exact integer arithmetic. Within an exactness bound each
// fast path runs and gives the exact integer's value; past it, it declines
// and the literal steps give their own bits. Where the bound is what a
// narrowed sum can hold, the body that ran shows it: the narrow sums up to
// the bound, the wide ones past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_outcome.h"
#include "paths.h"

namespace talvo_test {
namespace {

using int128 = __int128;
using talvo::Body;
constexpr int32_t kMin = INT32_MIN;

struct BoundCase {
    const char* bound;
    Kernel kernel;
    int32_t n, m;
    std::vector<int32_t> (*codes)(int32_t m);  // n rows of m codes
    Body body;  // the body that must run (Body::none: past an exactness bound, the literal steps)
};

std::vector<int32_t> rows(int32_t m, std::initializer_list<int32_t> codes) {
    std::vector<int32_t> g;
    for (int32_t c : codes) g.insert(g.end(), static_cast<size_t>(m), c);
    return g;
}

// The exact value of pair (i, j), or nothing when it is not an integer
// within 2^53 (the double then depends on the order of the steps).
bool exact_value(const BoundCase& c, const std::vector<int32_t>& g, int32_t i, int32_t j, double* v) {
    const int32_t* zi = g.data() + static_cast<size_t>(i) * static_cast<size_t>(c.m);
    const int32_t* zj = g.data() + static_cast<size_t>(j) * static_cast<size_t>(c.m);
    const int128 limit = int128{1} << 53;
    if (c.kernel == Kernel::ibs) {
        if (i == j) return *v = 1.0, true;
        int128 s = 0;  // terms 2 - |d| with the 32-bit wrapping of the steps
        for (int32_t k = 0; k < c.m; ++k) {
            const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(zi[k]) - static_cast<uint32_t>(zj[k]));
            const int32_t a = d < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(d)) : d;
            s += static_cast<int32_t>(2u - static_cast<uint32_t>(a));
            if (s > limit || s < -limit) return false;
        }
        *v = (static_cast<double>(static_cast<int64_t>(s)) * 0.5) / static_cast<double>(c.m);
        return true;
    }
    int128 s = 0, q = 0;
    for (int32_t k = 0; k < c.m; ++k) {
        const int128 d = int128{zi[k]} * zj[k];
        s += d;
        q += d * d;
    }
    const int128 value = 1 + s + (s * s - q) / 2;
    if (value > limit || value < -limit) return false;
    *v = static_cast<double>(static_cast<int64_t>(value));
    return true;
}

// The interaction kernel's packed word holds, per pair, S * 2^16 + R in 32
// bits: R = sum d (d - 1) / 2 in the low 16 bits, S = sum d signed in the
// high 16. Its limit is the largest M for which the worst pair fits, worked
// out here from the codes -2..2 themselves: the largest d (d - 1) / 2 and |d|
// over all products d of two codes.
struct PackedLimit {
    int32_t markers;
    int64_t most_r, most_s;  // per marker
};

PackedLimit packed_sums_limit() {
    PackedLimit p{0, 0, 0};
    for (int a = -2; a <= 2; ++a)
        for (int b = -2; b <= 2; ++b) {
            const int64_t d = a * b;
            p.most_r = std::max(p.most_r, d * (d - 1) / 2);
            p.most_s = std::max(p.most_s, d < 0 ? -d : d);
        }
    while ((p.markers + 1) * p.most_r <= 0xffff && (p.markers + 1) * p.most_s <= 0x7fff) ++p.markers;
    return p;
}

TEST(ExactnessBounds, PackedInteractionSumsHoldTheWorstPairUpToTheirLimit) {
    const PackedLimit p = packed_sums_limit();
    EXPECT_EQ(p.most_r, 10);  // d = -4: codes -2 against 2
    EXPECT_EQ(p.most_s, 4);
    EXPECT_EQ(p.markers, 6553);
    // One marker more and the worst R needs a 17th bit.
    EXPECT_LE(p.markers * p.most_r, 0xffff);
    EXPECT_GT((p.markers + 1) * p.most_r, 0xffff);
}

std::vector<BoundCase> bound_cases() {
    std::vector<BoundCase> cases;
    const auto around = [&](const char* bound, Kernel kernel, int32_t n, int32_t at,
                            std::vector<int32_t> (*codes)(int32_t), Body within, Body past) {
        for (int32_t m : {at - 1, at, at + 1}) cases.push_back({bound, kernel, n, m, codes, m <= at ? within : past});
    };
    const auto zeros_twos = [](int32_t m) { return rows(m, {0, 2}); };
    // IBS: one chunk of tiles up to 256 markers; chunks of 512; 16-bit
    // distance sums while the largest distance, 2M (codes 0 against 2),
    // stays below 2^16.
    around("ibs one chunk", Kernel::ibs, 2, 256, zeros_twos, Body::ibs_one_chunk, Body::ibs_tiles_16bit_sums);
    around("ibs chunk", Kernel::ibs, 2, 512, zeros_twos, Body::ibs_tiles_16bit_sums, Body::ibs_tiles_16bit_sums);
    around("ibs 16-bit sums", Kernel::ibs, 2, 0xffff / 2, zeros_twos, Body::ibs_tiles_16bit_sums,
           Body::ibs_tiles_32bit_sums);
    // IBS integer sums: M * (largest |term|) <= 2^53. Codes 0 and -2^31 give
    // wrapped terms of any size (bound 2^31, M <= 2^22); codes 0 and 2^30 + 2
    // give terms -2^30 (M <= 2^23).
    around("ibs sums of any term", Kernel::ibs, 2, 1 << 22, [](int32_t m) { return rows(m, {0, kMin}); },
           Body::ibs_differences, Body::none);
    around("ibs sums of terms -2^30", Kernel::ibs, 2, 1 << 23,
           [](int32_t m) { return rows(m, {0, (1 << 30) + 2}); }, Body::ibs_differences, Body::none);
    // Interaction: one chunk up to 128 markers; S and R in one word up to
    // the limit above. Codes -2 and 2 give the largest |S| and R there is.
    const auto opposite = [](int32_t m) { return rows(m, {-2, 2}); };
    around("interaction one chunk", Kernel::interaction, 2, 128, opposite, Body::interaction_one_chunk,
           Body::interaction_packed_sums);
    around("interaction packed sums", Kernel::interaction, 2, packed_sums_limit().markers, opposite,
           Body::interaction_packed_sums, Body::interaction_separate_sums);
    // Interaction exactness: 1 + c^2 M + c^4 M (M - 1) / 2 <= 2^53, c the
    // largest |code|: M <= 2^25 for c = 2, M <= 2^27 - 1 for c = 1. The
    // largest |code| must come from both ends of the range: codes -2 with a
    // +1 and a -1 near the ends have 1 as their largest code.
    around("interaction exactness, codes 2", Kernel::interaction, 1, 1 << 25,
           [](int32_t m) { return rows(m, {2}); }, Body::interaction_separate_sums, Body::none);
    around("interaction exactness, codes -2 and +1", Kernel::interaction, 1, 1 << 25,
           [](int32_t m) {
               auto g = rows(m, {-2});
               g[1] = 1;
               g[static_cast<size_t>(m) - 2] = -1;
               return g;
           },
           Body::interaction_separate_sums, Body::none);
    around("interaction exactness, codes 1", Kernel::interaction, 1, (1 << 27) - 1,
           [](int32_t m) { return rows(m, {1}); }, Body::interaction_separate_sums, Body::none);
    return cases;
}

TEST(ExactnessBounds, EachFastPathAtEveryBoundWithItsWorstInput) {
    for (const BoundCase& c : bound_cases()) {
        const std::string where = std::string(c.bound) + ", M = " + std::to_string(c.m);
        const auto g = c.codes(c.m);
        const Input in{c.kernel, g, c.n, c.m};
        const Outcome literal = run_kernel(in, talvo::Path::literal);
        if (c.body != Body::none) {
            for (int32_t i = 0; i < c.n; ++i)
                for (int32_t j = 0; j < c.n; ++j) {
                    double v = 0;
                    ASSERT_TRUE(exact_value(c, g, i, j, &v)) << where << ": the bound admits an inexact value";
                    EXPECT_TRUE(same_bits(v, literal.kernel[static_cast<size_t>(i * c.n + j)])) << where;
                }
        }
        for (talvo::Path path : fast_paths()) {
            const Outcome fast = run_kernel(in, path);
            EXPECT_STREQ(talvo::path_name(c.body != Body::none ? path : talvo::Path::literal),
                         talvo::path_name(fast.ran.path))
                << where << " by " << talvo::path_name(path);
            EXPECT_STREQ(talvo::body_name(c.body), talvo::body_name(fast.ran.fast.body))
                << where << " by " << talvo::path_name(path);
            EXPECT_TRUE(same_matrix(literal.kernel, fast.kernel)) << where << " by " << talvo::path_name(path);
        }
    }
}

}  // namespace
}  // namespace talvo_test
