// The few-marker paths that store 8 x 8 blocks of pairs straight from
// registers (IBS up to 256 markers; the interaction kernel's codes 0..2 up
// to 128, where its in-place counts take over): their grid of groups of
// eight individuals, which follows the kernel matrix's place in a line;
// against the literal path at every tail of the grid and every line
// position, at every distance of a pair for marker counts at and around
// powers of two (where the IBS value is formed in two operations, or by the
// literal product and division), with the codes that fill the counts most,
// and on matrices large enough to be streamed, whole lines or realigned row
// by row. Every call asserts the body that ran on every copy, and the
// streamed ones that they streamed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fast/tiles/line_grid.h"
#include "kernel_outcome.h"
#include "paths.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

// A kernel matrix this many doubles past a 64-byte boundary (the grid looks
// at the address only for its place in a line).
const double* placed(int offset) { return reinterpret_cast<const double*>(uintptr_t{1} << 20) + offset; }

TEST(LineGrid, FirstGroupStartsAtTheLineOfTheFirstElement) {
    for (int p = 0; p < 8; ++p) {
        // N a multiple of 8: every row starts p doubles into a line, so the
        // groups start at the lines' starts, individual -p first.
        const talvo::LineGrid g = talvo::line_grid(placed(p), 4000);
        EXPECT_TRUE(g.whole_lines) << p;
        EXPECT_EQ(g.origin, -p);
        EXPECT_EQ(g.lo(0), p);
        EXPECT_EQ(g.hi(0), 8);
        EXPECT_EQ(g.groups, p == 0 ? 500 : 501) << p;
        EXPECT_EQ(g.hi(g.groups - 1), p == 0 ? 8 : p) << p;  // 3998, 3999 for p = 2
        EXPECT_EQ(talvo::line_first_band_rows(g), 16 - p);
        // Other N: rows start at other places; a plain grid from 0.
        for (int32_t n : {4001, 4004, 4007}) {
            const talvo::LineGrid h = talvo::line_grid(placed(p), n);
            EXPECT_FALSE(h.whole_lines);
            EXPECT_EQ(h.origin, 0);
            EXPECT_EQ(h.groups, 501);
            EXPECT_EQ(h.hi(500), n - 4000);
        }
    }
    const talvo::LineGrid small = talvo::line_grid(placed(6), 8);  // individuals -6 .. 9 in two groups
    EXPECT_EQ(small.groups, 2);
    EXPECT_EQ(small.hi(1), 6);
    EXPECT_EQ(talvo::line_first_band_rows(small), 8);
}

// The planes of every individual (2 planes x words of 64 markers) sit in the
// first band's rows until it is stored.
TEST(LineGrid, TakesCallsWhosePlanesFitTheFirstBand) {
    EXPECT_FALSE(talvo::line_blocks_take(placed(0), 64, 0, 2));
    EXPECT_TRUE(talvo::line_blocks_take(placed(0), 64, 1, 2));
    EXPECT_TRUE(talvo::line_blocks_take(placed(0), 64, 256, 2));
    EXPECT_FALSE(talvo::line_blocks_take(placed(0), 64, 257, 2));
    EXPECT_FALSE(talvo::line_blocks_take(placed(0), 0, 64, 2));
    EXPECT_FALSE(talvo::line_blocks_take(placed(0), 1, 64, 2));  // 2 strings, 1 row
    EXPECT_TRUE(talvo::line_blocks_take(placed(0), 2, 64, 2));
    EXPECT_FALSE(talvo::line_blocks_take(placed(0), 2, 65, 2));  // 4 strings, 2 rows
    EXPECT_TRUE(talvo::line_blocks_take(placed(3), 6, 129, 2));  // 6 strings in 6 rows
    EXPECT_FALSE(talvo::line_blocks_take(placed(3), 5, 129, 2));
    EXPECT_TRUE(talvo::line_blocks_take(placed(7), 8, 256, 2));  // first band: rows 0 .. 8 - 7 + 8
    EXPECT_FALSE(talvo::line_blocks_take(reinterpret_cast<const double*>((uintptr_t{1} << 20) + 4), 64, 64, 2));
}

// The body a copy must run: the line blocks where their planes fit (for
// N >= 8 they always do), else the tiles.
talvo::Body expected_body(Kernel k, int32_t n, int32_t m) {
    const int32_t strings = 2 * ((m + 63) / 64);
    if (k == Kernel::ibs) return strings <= n ? talvo::Body::ibs_line_blocks : talvo::Body::ibs_one_chunk;
    return strings <= n ? talvo::Body::interaction_line_blocks : talvo::Body::interaction_one_chunk;
}

void expect_body(const Input& in, const std::string& what, int offset) {
    const talvo::Body body = expected_body(in.kernel, in.n, in.m);
    for (const Outcome& out : expect_literal_outcome(in, what, offset))
        EXPECT_STREQ(talvo::body_name(body), talvo::body_name(out.ran.fast.body))
            << kernel_name(in.kernel) << " N=" << in.n << " M=" << in.m << " offset=" << offset;
}

// Tails of the grid at every line position (8-, 16-, 32- and 64-byte
// aligned matrices among them), marker counts around words, and codes that
// are equal everywhere (no flag may be raised), shifted (IBS counts from the
// lowest code) or rare.
TEST(LineBlocks, MatchLiteralAtEveryTailAndLinePosition) {
    uint64_t seed = 61000;
    int offset = 0;
    for (const CodeClass& c : code_classes()) {
        const std::string name = c.name;
        const bool ibs_only = name == "counts_plus_1000" || name == "top_of_range";
        if (!ibs_only && name != "allele_counts" && name != "rare_variants" && name != "identical_rows" &&
            name != "zero_and_one")
            continue;
        for (Kernel k : {Kernel::ibs, Kernel::interaction}) {
            if (ibs_only && k != Kernel::ibs) continue;
            const std::vector<int32_t> ms = k == Kernel::ibs ? std::vector<int32_t>{1, 63, 64, 65, 129, 192, 256}
                                                             : std::vector<int32_t>{1, 2, 63, 64, 65, 127, 128};
            for (int32_t n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 40, 47, 48, 49, 63, 64, 65})
                for (int32_t m : ms) {
                    if (k == Kernel::ibs && n < 2) continue;
                    const auto g = c.make(n, m, seed++);
                    expect_body({k, g, n, m}, name, offset);
                    offset = (offset + 1) % 8;
                }
        }
    }
}

// Rows 0 .. 2M: row t holds code 2 at its first t / 2 markers, then code 1
// if t is odd, then 0, so rows t and u are |t - u| apart: every distance
// 0 .. 2M occurs, against row 0 and between many pairs.
std::vector<int32_t> every_distance(int32_t m) {
    const int32_t n = 2 * m + 1;
    std::vector<int32_t> g(static_cast<size_t>(n) * static_cast<size_t>(m), 0);
    for (int32_t t = 0; t < n; ++t) {
        int32_t* row = g.data() + static_cast<size_t>(t) * static_cast<size_t>(m);
        for (int32_t k = 0; k < t / 2; ++k) row[k] = 2;
        if (t % 2) row[t / 2] = 1;
    }
    return g;
}

// Where M is a power of two the IBS value comes from the distance's bits in
// two operations; elsewhere from the literal product and division. At every
// distance both must give the literal bits and flags (inexact exactly where
// some pair's quotient is). The interaction kernel sees every product sum
// of these rows, up to the largest value at all codes 2.
TEST(LineBlocks, EveryDistanceAtMarkerCountsAroundPowersOfTwo) {
    for (int32_t m : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256}) {
        const auto g = every_distance(m);
        const int32_t n = 2 * m + 1;
        for (int offset : {0, 3}) {
            const std::vector<Outcome> fast = expect_literal_outcome({Kernel::ibs, g, n, m}, "every distance", offset);
            for (const Outcome& out : fast) {
                EXPECT_STREQ("ibs_line_blocks", talvo::body_name(out.ran.fast.body)) << m;
                // Against row 0 the value is (2M - t) / 2M, exact for M a
                // power of two: worked out here, not by the library.
                if ((m & (m - 1)) != 0) continue;
                for (int32_t t = 1; t < n; ++t)
                    ASSERT_EQ(out.kernel[static_cast<size_t>(t)], static_cast<double>(2 * m - t) / (2.0 * m))
                        << "M=" << m << " distance " << t;
            }
            if (m <= 128) expect_body({Kernel::interaction, g, n, m}, "every distance", offset);
        }
    }
}

// The counts at their fullest: codes 0 against 2 at every marker (IBS
// distance 2M, every plane bit different) and 2 against 2 (interaction: the
// largest product sums), at the most markers the line blocks take.
TEST(LineBlocks, FullestCountsMatchLiteral) {
    for (int32_t m : {64, 128, 255, 256}) {
        const int32_t n = 19;
        std::vector<int32_t> g(static_cast<size_t>(n) * static_cast<size_t>(m));
        for (int32_t t = 0; t < n; ++t)
            for (int32_t k = 0; k < m; ++k) g[static_cast<size_t>(t) * static_cast<size_t>(m) + static_cast<size_t>(k)] = t % 3 == 0 ? 0 : 2;
        for (Kernel k : {Kernel::ibs, Kernel::interaction})
            if (k == Kernel::ibs || m <= 128) expect_body({k, g, n, m}, "zeros and twos", m % 8);
    }
}

// From 16 MiB of kernel matrix on, the copies with non-temporal stores
// stream: whole lines from the registers when N is a multiple of 8 (every
// row at the same place in a line), else realigned row by row. Shapes with
// the last band of one group or two, a last group of one individual or
// seven, and matrices aligned to 8, 16, 32 and 64 bytes.
struct StreamRow {
    Kernel kernel;
    int32_t n, m;
    int offset;
};

void PrintTo(const StreamRow& r, std::ostream* os) {
    *os << kernel_name(r.kernel) << " N=" << r.n << " M=" << r.m << " offset " << r.offset;
}

const StreamRow kStreamRows[] = {
    {Kernel::ibs, 1456, 64, 0},           {Kernel::ibs, 1456, 128, 4},        {Kernel::ibs, 1464, 256, 2},
    {Kernel::ibs, 1456, 64, 7},           {Kernel::ibs, 1465, 64, 1},         {Kernel::ibs, 1458, 65, 6},
    {Kernel::ibs, 1471, 200, 3},          {Kernel::interaction, 1456, 64, 4}, {Kernel::interaction, 1457, 64, 2},
    {Kernel::interaction, 1462, 127, 0},  {Kernel::interaction, 1472, 3, 5},
};

class LineBlocksStreamed : public ::testing::TestWithParam<StreamRow> {};

TEST_P(LineBlocksStreamed, MatchLiteralAndStream) {
    const StreamRow& r = GetParam();
    const auto g = random_genotypes(r.n, r.m, Codes::allele_counts, 62000 + static_cast<uint64_t>(r.n));
    const std::vector<Outcome> fast = expect_literal_outcome({r.kernel, g, r.n, r.m}, "allele_counts", r.offset);
    const std::vector<talvo::Path> paths = fast_paths();
    for (size_t p = 0; p < paths.size(); ++p) {
        EXPECT_STREQ(talvo::body_name(expected_body(r.kernel, r.n, r.m)), talvo::body_name(fast[p].ran.fast.body))
            << talvo::path_name(paths[p]);
        EXPECT_EQ(paths[p] != talvo::Path::portable, fast[p].ran.fast.streamed) << talvo::path_name(paths[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(WholeAndRealignedLines, LineBlocksStreamed, ::testing::ValuesIn(kStreamRows));

}  // namespace
}  // namespace talvo_test
