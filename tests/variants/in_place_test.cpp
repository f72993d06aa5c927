// The fast paths that count in the kernel matrix itself (planes and integer
// sums kept there until the values are written): which calls take them,
// against the literal path at every tail of rows, 4-wide blocks, words and
// chunks, at kernel matrices placed off a 32-byte boundary, and at the
// bounds of their counters with the input that is worst for each, against
// exact values. Every call asserts the body that ran; the counts and limits
// below are this suite's own, worked out from the layout, not read from the
// library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fast/tiles/in_place_plan.h"
#include "kernel_outcome.h"
#include "paths.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

using talvo::Body;

const Kernel kernels[] = {Kernel::ibs, Kernel::interaction};

// The tiles serve one chunk of markers (IBS 256, the interaction kernel
// 128) with their planes on the stack; the in-place counts start one marker
// later.
int32_t in_place_from(Kernel k) { return k == Kernel::ibs ? 257 : 129; }

// The in-place body for these counts, with codes 0..2: IBS keeps 16-bit
// distance sums while the largest, 2M, is below 2^16.
Body in_place_body(Kernel k, int32_t m) {
    if (k == Kernel::interaction) return Body::interaction_in_place;
    return 2 * int64_t{m} <= 0xffff ? Body::ibs_in_place_16bit_sums : Body::ibs_in_place_32bit_sums;
}

// Each fast path gives the literal outcome and ran the body named.
void expect_body(const Input& in, Body body, int offset = 0) {
    const std::string what = std::string("expecting ") + talvo::body_name(body);
    for (const Outcome& out : expect_literal_outcome(in, what, offset))
        EXPECT_STREQ(talvo::body_name(body), talvo::body_name(out.ran.fast.body))
            << kernel_name(in.kernel) << " N=" << in.n << " M=" << in.m << " offset=" << offset;
}

// A kernel matrix this many doubles past a 64-byte boundary (the choice
// looks at the address only for its alignment).
const double* placed(int offset) { return reinterpret_cast<const double*>(uintptr_t{1} << 20) + offset; }

// The choice alone, at the marker count where it starts, the largest count,
// a matrix off a double's alignment and too few individuals: one cannot
// count in place, and three leave no room for planes behind the sums (IBS:
// 5 words behind 18 bytes of sums, where 3 individuals need 2 planes of at
// least 4; interaction: 1 word behind 6 cells of 8 bytes).
TEST(InPlaceChoice, ByCountsAndAlignment) {
    const double* off_double = reinterpret_cast<const double*>(uintptr_t{(1 << 20) + 4});
    for (Kernel k : kernels) {
        const auto counts_in_place = [k](const double* kernel, int32_t n, int32_t m) {
            return k == Kernel::ibs ? talvo::ibs_counts_in_place(kernel, n, m)
                                    : talvo::interaction_counts_in_place(kernel, n, m);
        };
        const int32_t from = in_place_from(k);
        EXPECT_FALSE(counts_in_place(placed(0), 64, from - 1)) << kernel_name(k);
        EXPECT_TRUE(counts_in_place(placed(0), 64, from)) << kernel_name(k);
        EXPECT_TRUE(counts_in_place(placed(3), 64, from)) << kernel_name(k);
        EXPECT_TRUE(counts_in_place(placed(0), 64, INT32_MAX)) << kernel_name(k);
        EXPECT_FALSE(counts_in_place(off_double, 64, from)) << kernel_name(k);
        EXPECT_FALSE(counts_in_place(placed(0), 1, from)) << kernel_name(k);
        EXPECT_FALSE(counts_in_place(placed(0), 3, from)) << kernel_name(k);
    }
    // Two individuals: the four doubles hold the sums and nothing more.
    EXPECT_FALSE(talvo::ibs_counts_in_place(placed(0), 2, 100000));
}

// The same choice seen on real calls: one marker short of the in-place
// counts, the line blocks run (codes 0..2), or the tiles (signed codes of
// the interaction kernel).
TEST(InPlaceChoice, RealCallsTakeTheLineBlocksOrTilesUpToOneChunk) {
    const auto g = random_genotypes(64, 256, Codes::allele_counts, 40000);
    expect_body({Kernel::ibs, g, 64, 256}, Body::ibs_line_blocks);
    expect_body({Kernel::interaction, g, 64, 128}, Body::interaction_line_blocks);
    const auto signed_codes = random_genotypes(64, 128, Codes::small_signed, 40002);
    expect_body({Kernel::interaction, signed_codes, 64, 128}, Body::interaction_one_chunk);
    const auto three = random_genotypes(3, 300, Codes::allele_counts, 40001);
    expect_body({Kernel::ibs, three, 3, 300}, Body::ibs_tiles_16bit_sums);
    expect_body({Kernel::interaction, three, 3, 300}, Body::interaction_packed_sums);
}

TEST(InPlaceVariants, MatchLiteralAtEveryTail) {
    uint64_t seed = 41000;
    int offset = 0;
    for (Kernel k : kernels)
        for (int32_t n : {16, 17, 18, 19, 20, 21, 22, 23, 127, 128, 129, 130, 131})
            for (int32_t m : {257, 320, 321, 385, 641}) {
                const Codes codes = seed % 2 ? Codes::allele_counts : Codes::rare_variants;
                const auto g = random_genotypes(n, m, codes, seed++);
                expect_body({k, g, n, m}, in_place_body(k, m), offset);
                offset = (offset + 1) % 4;
            }
}

// Few individuals and many markers: the kernel matrix holds a few words of
// planes per individual, so the markers take many chunks, the last shorter.
TEST(InPlaceVariants, MatchLiteralOverManyChunks) {
    uint64_t seed = 42000;
    const struct {
        int32_t n, m;
        Codes codes;
        int offset;
    } cases[] = {{16, 20001, Codes::allele_counts, 0}, {17, 9000, Codes::rare_variants, 1},
                 {40, 33000, Codes::allele_counts, 3}};
    for (Kernel k : kernels)
        for (const auto& c : cases) {
            const auto g = random_genotypes(c.n, c.m, c.codes, seed++);
            expect_body({k, g, c.n, c.m}, in_place_body(k, c.m), c.offset);
        }
}

// n rows of m codes, row i all of code(i).
template <class Code>
std::vector<int32_t> constant_rows(int32_t n, int32_t m, Code code) {
    std::vector<int32_t> g(static_cast<size_t>(n) * static_cast<size_t>(m));
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < m; ++k) g[static_cast<size_t>(i) * static_cast<size_t>(m) + k] = code(i);
    return g;
}

// The IBS distance sums are 16-bit while the largest, 2M, fits. Rows
// alternately all 0 and all 2 give every other pair that largest sum: 0.0
// there, 1.0 where the rows are equal.
TEST(InPlaceBounds, IbsSixteenBitSums) {
    const int32_t n = 17;
    for (int32_t m : {32767, 32768, 32769}) {
        const auto g = constant_rows(n, m, [](int32_t i) { return i % 2 ? 2 : 0; });
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel({Kernel::ibs, g, n, m}, path);
            EXPECT_EQ(path, out.ran.path);
            EXPECT_STREQ(talvo::body_name(in_place_body(Kernel::ibs, m)), talvo::body_name(out.ran.fast.body));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(i % 2 == j % 2 ? 1.0 : 0.0, out.kernel[static_cast<size_t>(i * n + j)])
                        << talvo::path_name(path) << " M=" << m << " (" << i << ", " << j << ")";
        }
    }
}

// Bit counts kept in byte counters (the AVX2 copy's) are gathered before
// one can pass 255: every 31 steps of 8 bits, 124 words of an IBS row (both
// planes, four words a step) and 31 words of an interaction group.
// All-different and all-2 rows make every byte count 8 a word; the markers
// are chosen so that one chunk holds rows of 120, 128 and 136 words (IBS:
// two planes of a multiple of 4 words; 256 individuals hold 96 a plane),
// ending before the first gathering and 4 and 12 words after it, and groups
// of 30..32 and 62..63 words (interaction: 256 individuals hold 63).
TEST(InPlaceBounds, ByteCountersAtTheirFlush) {
    const int32_t n = 256;
    for (int32_t plane_words : {60, 64, 68}) {
        const int32_t m = 64 * plane_words;
        EXPECT_EQ(96u, talvo::ibs_in_place_space(placed(0), n, m).plane_words);
        const auto g = constant_rows(n, m, [](int32_t i) { return i % 2 ? 2 : 0; });
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel({Kernel::ibs, g, n, m}, path);
            EXPECT_STREQ(talvo::body_name(Body::ibs_in_place_16bit_sums), talvo::body_name(out.ran.fast.body));
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(i % 2 == j % 2 ? 1.0 : 0.0, out.kernel[static_cast<size_t>(i * n + j)])
                        << talvo::path_name(path) << " M=" << m << " (" << i << ", " << j << ")";
        }
    }
    for (int32_t words : {30, 31, 32, 62, 63}) {
        const int32_t m = 64 * words;
        EXPECT_EQ(63u, talvo::interaction_in_place_space(placed(0), n).plane_words);
        const auto g = constant_rows(n, m, [](int32_t) { return 2; });
        // d = 4 at every marker: S = 4M, sum over marker pairs 16 M (M - 1) / 2.
        const double expected = static_cast<double>(1 + 4 * int64_t{m} + 8 * int64_t{m} * (m - 1));
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel({Kernel::interaction, g, n, m}, path);
            EXPECT_STREQ(talvo::body_name(Body::interaction_in_place), talvo::body_name(out.ran.fast.body));
            for (size_t e = 0; e < out.kernel.size(); ++e)
                ASSERT_EQ(expected, out.kernel[e]) << talvo::path_name(path) << " M=" << m << " element " << e;
        }
    }
}

}  // namespace
}  // namespace talvo_test
