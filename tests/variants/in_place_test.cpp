// The fast paths that count in the kernel matrix itself (planes and integer
// sums kept there until the values are written): against the literal path
// at every tail of rows, 4-wide blocks, words and chunks, at kernel matrices
// placed off a 32-byte boundary, and at the bounds of their counters with
// the input that is worst for each, against exact values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fast/tiles/in_place_plan.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"
#include "paths.h"

namespace talvo_test {
namespace {

const Unweighted kernels[] = {Unweighted::ibs, Unweighted::interaction};

// A kernel matrix this many doubles past a 64-byte boundary (the choice
// looks at the address only for its alignment; the inputs below are far
// from the sizes where a few bytes of it could matter).
const double* placed(int offset) {
    return reinterpret_cast<const double*>(uintptr_t{1} << 20) + offset;
}

bool counts_in_place(Unweighted k, int32_t n, int32_t m, int offset) {
    return k == Unweighted::ibs ? talvo::ibs_counts_in_place(placed(offset), n, m)
                                : talvo::interaction_counts_in_place(placed(offset), n, m);
}

// The inputs of this suite reach the in-place counts (their allele counts
// suit the bit-planes of both kernels), so comparing them with the literal
// path tests those counts.
void expect_in_place(Unweighted k, int32_t n, int32_t m, int offset = 0) {
    EXPECT_TRUE(counts_in_place(k, n, m, offset))
        << (k == Unweighted::ibs ? "ibs" : "interaction") << " N=" << n << " M=" << m;
}

// Which calls count in place: from one marker past the tiles' single chunk
// on, with room for a few words of every individual's planes after the sums,
// and a kernel matrix aligned to a double.
TEST(InPlaceChoice, ByCountsAndAlignment) {
    using talvo::kIbsInPlaceFromMarkers;
    using talvo::kInteractionInPlaceFromMarkers;
    for (Unweighted k : kernels) {
        const int32_t from = k == Unweighted::ibs ? kIbsInPlaceFromMarkers : kInteractionInPlaceFromMarkers;
        EXPECT_FALSE(counts_in_place(k, 64, from - 1, 0));
        EXPECT_TRUE(counts_in_place(k, 64, from, 0));
        EXPECT_TRUE(counts_in_place(k, 64, from + 1, 0));
        EXPECT_TRUE(counts_in_place(k, 64, INT32_MAX, 0));
        EXPECT_TRUE(counts_in_place(k, 64, from, 3));
        EXPECT_FALSE(counts_in_place(k, 1, from, 0));
        EXPECT_FALSE(k == Unweighted::ibs ? talvo::ibs_counts_in_place(
                                                reinterpret_cast<const double*>(uintptr_t{(1 << 20) + 4}), 64, from)
                                          : talvo::interaction_counts_in_place(
                                                reinterpret_cast<const double*>(uintptr_t{(1 << 20) + 4}), 64, from));
        // Too few individuals for the planes of a useful chunk: the tiles.
        EXPECT_FALSE(counts_in_place(k, 3, from, 0));
    }
    EXPECT_FALSE(talvo::ibs_counts_in_place(placed(0), 2, 100000));
}

TEST(InPlaceVariants, MatchLiteralAtEveryTail) {
    uint64_t seed = 41000;
    int offset = 0;
    for (Unweighted k : kernels)
        for (int32_t n : {16, 17, 18, 19, 20, 21, 22, 23, 127, 128, 129, 130, 131})
            for (int32_t m : {257, 320, 321, 385, 641}) {
                const Codes codes = seed % 2 ? Codes::allele_counts : Codes::rare_variants;
                const auto g = random_genotypes(n, m, codes, seed++);
                expect_in_place(k, n, m, offset);
                expect_literal_outcome(k, g, n, m, codes_name(codes), offset);
                offset = (offset + 1) % 4;
            }
}

// Few individuals and many markers: the kernel matrix holds a few words of
// planes per individual, so the markers take many chunks, the last shorter.
TEST(InPlaceVariants, MatchLiteralOverManyChunks) {
    for (Unweighted k : kernels) {
        for (int32_t n : {16, 17, 40}) expect_in_place(k, n, 9000);
        expect_random_cases(k,
                            {
                                {16, 20001, Codes::allele_counts, 0},
                                {17, 9000, Codes::rare_variants, 1},
                                {40, 33000, Codes::allele_counts, 3},
                            },
                            42000);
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

// The IBS distance sums are 16-bit while 2M < 2^16. Rows alternately all 0
// and all 2 give every other pair the largest sum, 2M: 0.0 there, 1.0 where
// the rows are equal.
TEST(InPlaceBounds, IbsSixteenBitSums) {
    const int32_t n = 17;
    for (int32_t m : {32767, 32768, 32769}) {
        expect_in_place(Unweighted::ibs, n, m);
        const auto g = constant_rows(n, m, [](int32_t i) { return i % 2 ? 2 : 0; });
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel(Unweighted::ibs, path, g, n, m);
            EXPECT_EQ(path, out.ran);
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(i % 2 == j % 2 ? 1.0 : 0.0, out.kernel[static_cast<size_t>(i * n + j)])
                        << talvo::path_name(path) << " M=" << m << " (" << i << ", " << j << ")";
        }
    }
}

// Byte counters of the vector counts are flushed before they can pass 255:
// every 124 words of an IBS row (both planes), 31 words of an interaction
// group. All-different and all-2 rows make every byte count 8 a word; the
// markers are chosen so that one chunk holds rows of 120, 124 and 128 words
// (IBS: two planes of an even number of words; 256 individuals hold 96 a
// plane) and groups of 30..32 words (interaction: 256 individuals hold 63).
TEST(InPlaceBounds, ByteCountersAtTheirFlush) {
    const int32_t n = 256;
    for (int32_t plane_words : {60, 62, 64}) {
        const int32_t m = 64 * plane_words;
        expect_in_place(Unweighted::ibs, n, m);
        EXPECT_EQ(96u, talvo::ibs_in_place_space(placed(0), n, m).plane_words);
        const auto g = constant_rows(n, m, [](int32_t i) { return i % 2 ? 2 : 0; });
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel(Unweighted::ibs, path, g, n, m);
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(i % 2 == j % 2 ? 1.0 : 0.0, out.kernel[static_cast<size_t>(i * n + j)])
                        << talvo::path_name(path) << " M=" << m << " (" << i << ", " << j << ")";
        }
    }
    for (int32_t words : {30, 31, 32, 62, 63}) {
        const int32_t m = 64 * words;
        expect_in_place(Unweighted::interaction, n, m);
        EXPECT_EQ(63u, talvo::interaction_in_place_space(placed(0), n).plane_words);
        const auto g = constant_rows(n, m, [](int32_t) { return 2; });
        // d = 4 at every marker: S = 4M, sum over marker pairs 16 M (M - 1) / 2.
        const double expected = static_cast<double>(1 + 4 * int64_t{m} + 8 * int64_t{m} * (m - 1));
        for (talvo::Path path : fast_paths()) {
            const Outcome out = run_kernel(Unweighted::interaction, path, g, n, m);
            for (size_t e = 0; e < out.kernel.size(); ++e)
                ASSERT_EQ(expected, out.kernel[e]) << talvo::path_name(path) << " M=" << m << " element " << e;
        }
    }
}

}  // namespace
}  // namespace talvo_test
