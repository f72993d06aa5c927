// The cases that every kernel meets, one table each with a kernel column:
// shapes around the tiles, words, vectors and chunks of the fast paths,
// counts at the edges, and kernel matrices large enough to be streamed. Each
// against the literal path (kernel matrix, flags, errno, nothing written
// outside the matrix) by every fast path this CPU has, with the path that
// ran; the streamed ones also with whether the stores were streamed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_outcome.h"
#include "paths.h"
#include "random_genotypes.h"
#include "routes.h"  // test_weights

namespace talvo_test {
namespace {

// Shapes that straddle the fast paths' tiles (IBS: 48 individuals for one
// chunk of markers, 80 with 16-bit sums, 32 for codes beyond three values;
// interaction: 48 for one chunk, 56 where S and R share a word, 40 beyond),
// their chunks (IBS 256 and 512 markers, interaction 128 and 256), 64-bit
// words, groups of four and 256-bit vectors, over every class of codes.
struct ClassRow {
    Kernel kernel;
    const char* around;
    std::vector<int32_t> ns, ms;
    uint64_t seed;
};

void PrintTo(const ClassRow& r, std::ostream* os) { *os << kernel_name(r.kernel) << " around " << r.around; }

const ClassRow kClassRows[] = {
    {Kernel::ibs, "tiles, words and vectors", {2, 3, 4, 5, 31, 32, 33, 47, 48, 49, 97},
     {1, 3, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257}, 1},
    {Kernel::ibs, "chunks", {5, 79, 80, 81}, {511, 512, 513, 1024, 1025}, 5000},
    {Kernel::interaction, "tiles, groups and words", {1, 2, 3, 4, 5, 31, 32, 33, 47, 48, 49, 97},
     {1, 2, 3, 63, 64, 65, 127, 128, 129}, 1},
    {Kernel::interaction, "chunks", {5, 55, 56, 57}, {129, 255, 256, 257, 513}, 5000},
    {Kernel::interaction, "sums in one word and in two", {39, 40, 41, 55, 56, 57}, {6553, 6554}, 6000},
};

class ClassOutcomes : public ::testing::TestWithParam<ClassRow> {};

TEST_P(ClassOutcomes, MatchLiteral) {
    const ClassRow& r = GetParam();
    expect_class_outcomes(r.kernel, r.ns, r.ms, r.seed);
}

INSTANTIATE_TEST_SUITE_P(AroundTilesAndChunks, ClassOutcomes, ::testing::ValuesIn(kClassRows));

// No pair or no marker: the literal steps run (NaN and -0.0 off the IBS
// diagonals, all 1.0 for the interaction kernel), except for the fast paths
// that take one individual (the interaction kernel's diagonal); N < 0 leaves
// the matrix as it was.
TEST(EdgeCounts, TakeTheLiteralPathWhereThereIsNothingToCount) {
    const auto g = random_genotypes(4, 3, Codes::allele_counts, 77);
    for (Kernel kernel : kAllKernels)
        for (int32_t n : {-1, 0, 1, 4})
            for (int32_t m : {-1, 0, 3})
                expect_literal_outcome({kernel, g, n, m, test_weights(3, 78)}, "edge counts");
}

// From 16 MiB of kernel matrix on (N = 1449 and more; 1448^2 doubles are just
// below), the copies with non-temporal stores stream the tile stores in whole
// 64-byte lines, storing the partial lines at the ends of each run
// ordinarily: rows that start inside a line (odd N, a matrix off a line
// boundary) have them at both ends. Every case says whether it streams, and
// the call must say the same: a threshold moved, or a body that stopped
// streaming, shows.
struct StreamRow {
    Kernel kernel;
    int32_t n, m;
    Codes codes;
    int offset;
    bool large;  // at least 16 MiB of kernel matrix
};

void PrintTo(const StreamRow& r, std::ostream* os) {
    *os << kernel_name(r.kernel) << " N=" << r.n << " M=" << r.m << " " << codes_name(r.codes) << " offset "
        << r.offset;
}

constexpr uint64_t kStreamFromBytes = uint64_t{16} << 20;

const StreamRow kStreamRows[] = {
    // IBS: one chunk of bit-planes (M <= 256), and differences (codes beyond
    // three values).
    {Kernel::ibs, 1448, 64, Codes::rare_variants, 1, false},
    {Kernel::ibs, 1449, 3, Codes::allele_counts, 0, true},
    {Kernel::ibs, 1449, 64, Codes::rare_variants, 1, true},
    {Kernel::ibs, 1503, 5, Codes::allele_counts, 3, true},
    {Kernel::ibs, 1456, 64, Codes::rare_variants, 3, true},  // N a multiple of 8, the grid shifted
    {Kernel::ibs, 1457, 256, Codes::allele_counts, 6, true},
    {Kernel::ibs, 1450, 40, Codes::small_signed, 0, true},
    {Kernel::ibs, 1451, 2, Codes::extremes, 5, true},
    // The interaction kernel: one chunk (M <= 128).
    {Kernel::interaction, 1448, 64, Codes::allele_counts, 0, false},
    {Kernel::interaction, 1449, 3, Codes::allele_counts, 0, true},
    {Kernel::interaction, 1450, 64, Codes::rare_variants, 1, true},
    {Kernel::interaction, 1503, 5, Codes::small_signed, 3, true},
    {Kernel::interaction, 1456, 64, Codes::allele_counts, 5, true},
    {Kernel::interaction, 1449, 128, Codes::allele_counts, 5, true},
    {Kernel::interaction, 1459, 100, Codes::small_signed, 0, true},
    // The weighted kernel: one chunk (M <= 64) and chunks.
    {Kernel::weighted_derived, 1448, 3, Codes::rare_variants, 0, false},
    {Kernel::weighted_derived, 1500, 3, Codes::rare_variants, 0, true},
    {Kernel::weighted_derived, 1500, 3, Codes::rare_variants, 1, true},
    {Kernel::weighted_derived, 1460, 65, Codes::rare_variants, 3, true},
    {Kernel::weighted_derived, 1461, 65, Codes::allele_counts, 1, true},
};

// Which copies have non-temporal stores: all but the portable one.
bool copy_streams(talvo::Path p) { return p != talvo::Path::portable; }

class StreamedStores : public ::testing::TestWithParam<StreamRow> {};

TEST_P(StreamedStores, MatchLiteralAndStreamWhereTheMatrixIsLarge) {
    const StreamRow& r = GetParam();
    const uint64_t bytes = uint64_t{8} * static_cast<uint64_t>(r.n) * static_cast<uint64_t>(r.n);
    ASSERT_EQ(r.large, bytes >= kStreamFromBytes) << "the case's size";
    const auto g = random_genotypes(r.n, r.m, r.codes, 9000 + static_cast<uint64_t>(r.n) + static_cast<uint64_t>(r.m));
    const std::vector<Outcome> fast = expect_literal_outcome({r.kernel, g, r.n, r.m}, codes_name(r.codes), r.offset);
    const std::vector<talvo::Path> paths = fast_paths();
    for (size_t p = 0; p < paths.size(); ++p)
        EXPECT_EQ(r.large && copy_streams(paths[p]), fast[p].ran.fast.streamed)
            << talvo::path_name(paths[p]) << ", body " << talvo::body_name(fast[p].ran.fast.body);
}

INSTANTIATE_TEST_SUITE_P(AroundSixteenMiB, StreamedStores, ::testing::ValuesIn(kStreamRows));

}  // namespace
}  // namespace talvo_test
