// The walk of the tiles when all markers fit one chunk (IBS up to 256
// markers, the interaction kernel up to 128) and the line blocks do not
// take the call: its grid, which starts with a narrower tile so that the
// others begin on whole lines of the kernel matrix, and the bit-planes it
// packs once into the matrix's first rows. Against the literal path at every
// tail of the grid and every position of the matrix in a line, each call
// asserting the body and that the planes went into the matrix. Also the
// product that stands for the IBS division when M is a power of two.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/exactness.h"
#include "fast/tiles/tile_grid.h"
#include "kernel_outcome.h"
#include "random_genotypes.h"

namespace talvo_test {
namespace {

constexpr int kTile = 48;  // the one-chunk tiles of both kernels

// A kernel matrix this many doubles past a 64-byte boundary.
const double* placed(int offset) { return reinterpret_cast<const double*>(uintptr_t{1} << 20) + offset; }

TEST(OneChunkWalk, FirstTileReachesTheNextLineBoundary) {
    for (int offset = 0; offset < 8; ++offset) {
        const int to_line = (8 - offset) % 8;
        const int expected = to_line == 0 ? kTile : kTile - 8 + to_line;
        EXPECT_EQ(talvo::first_tile_width(placed(offset), 4000, kTile), expected) << offset;
        EXPECT_EQ((offset + expected) % 8, 0) << offset;
        // Rows that start at other places in a line: the plain grid.
        for (int32_t n : {4001, 4004, 4007}) EXPECT_EQ(talvo::first_tile_width(placed(offset), n, kTile), kTile);
    }
    const double* odd = reinterpret_cast<const double*>((uintptr_t{1} << 20) + 4);
    EXPECT_EQ(talvo::first_tile_width(odd, 4000, kTile), kTile);
    EXPECT_EQ(talvo::first_tile_width(placed(3), 4000, 44), 44);
    EXPECT_EQ(talvo::next_tile(0, 43, kTile), 43);
    EXPECT_EQ(talvo::next_tile(43, 43, kTile), 91);
}

TEST(OneChunkWalk, PlanesInTheMatrixWhenTheFirstBandCoversThem) {
    // strings: planes x words per plane; IBS at 256 markers has 2 x 4.
    EXPECT_TRUE(talvo::planes_in_matrix(placed(0), 2, 2, kTile));
    EXPECT_FALSE(talvo::planes_in_matrix(placed(0), 1, 2, kTile));
    EXPECT_TRUE(talvo::planes_in_matrix(placed(5), 8, 8, 41));
    EXPECT_FALSE(talvo::planes_in_matrix(placed(5), 7, 8, 41));
    EXPECT_FALSE(talvo::planes_in_matrix(placed(5), 100, 42, 41));
    EXPECT_TRUE(talvo::planes_in_matrix(placed(5), 100, 41, 41));
    const double* odd = reinterpret_cast<const double*>((uintptr_t{1} << 20) + 4);
    EXPECT_FALSE(talvo::planes_in_matrix(odd, 100, 2, kTile));
}

// Codes 0..2 (and any three consecutive codes for IBS) take the line blocks
// at these shapes (line_blocks_test.cpp); the one chunk of tiles serves the
// interaction kernel's signed codes, and IBS calls with fewer individuals
// than the line blocks need rows for their planes (2 x words per plane).
// Every signed case below packs its planes into the matrix: a row of planes
// (3 planes x up to 2 words) fits in the first band whatever the grid (at
// least 41 wide) and in the N >= 8 rows.
TEST(OneChunkWalk, MatchesLiteralAtEveryTailAndLinePosition) {
    uint64_t seed = 52000;
    int offset = 0;
    for (int32_t n : {8, 40, 41, 47, 48, 49, 88, 89, 94, 95, 96, 97, 136, 142, 143, 144, 145})
        for (int32_t m : {1, 63, 64, 65, 128}) {
            const auto g = random_genotypes(n, m, Codes::small_signed, seed++);
            for (const Outcome& out : expect_literal_outcome({Kernel::interaction, g, n, m}, "small_signed", offset)) {
                EXPECT_STREQ("interaction_one_chunk", talvo::body_name(out.ran.fast.body)) << n << " " << m;
                EXPECT_TRUE(out.ran.fast.planes_in_matrix) << "N=" << n << " M=" << m << " offset=" << offset;
            }
            offset = (offset + 3) % 8;
        }
    for (int32_t n : {2, 3, 5, 7})
        for (int32_t m : {129, 193, 256}) {
            if (2 * ((m + 63) / 64) <= n) continue;  // the line blocks' planes fit
            const auto g = random_genotypes(n, m, Codes::allele_counts, seed++);
            for (const Outcome& out : expect_literal_outcome({Kernel::ibs, g, n, m}, "allele_counts", offset))
                EXPECT_STREQ("ibs_one_chunk", talvo::body_name(out.ran.fast.body)) << n << " " << m;
            offset = (offset + 3) % 8;
        }
}

// The division by M becomes a product exactly when M is a power of two; the
// suites above and in_place_test.cpp compare such calls (M = 1, 64, 256,
// 512, ...) with the literal bits and flags.
TEST(IbsDivision, ByProductOnlyForPowersOfTwo) {
    using talvo::ibs_divides_by_product;
    EXPECT_FALSE(ibs_divides_by_product(0));
    EXPECT_FALSE(ibs_divides_by_product(-64));
    EXPECT_FALSE(ibs_divides_by_product(INT32_MIN));
    EXPECT_FALSE(ibs_divides_by_product(INT32_MAX));
    for (int e = 0; e <= 30; ++e) {
        const int32_t m = int32_t{1} << e;
        EXPECT_TRUE(ibs_divides_by_product(m)) << m;
        if (m > 2) {
            EXPECT_FALSE(ibs_divides_by_product(m - 1)) << m;
        }
        if (m > 1) {
            EXPECT_FALSE(ibs_divides_by_product(m + 1)) << m;
        }
    }
}

TEST(IbsDivision, PowersOfTwoPastOneChunkMatchLiteral) {
    expect_random_cases(Kernel::ibs,
                        {{21, 512, Codes::allele_counts, 1}, {50, 1024, Codes::rare_variants, 2},
                         {9, 4096, Codes::extremes, 0}, {30, 2048, Codes::full_range, 3}},
                        54000);
}

}  // namespace
}  // namespace talvo_test
