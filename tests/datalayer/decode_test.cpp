// Every way of decoding (both layouts, all or selected individuals, every
// count of individuals modulo 4, whole and partial blocks of markers,
// markers in runs, scattered, reversed and repeated, A1 or minor counts),
// through an open source (talvo_decode), against the meaning of the 2-bit
// calls written out below, which shares nothing with the decoder's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "decode/bed_codes.h"
#include "talvo_data.h"
#include "temp_folder.h"

namespace {

constexpr int32_t kMissing = -77;

// The .bed format's own words: of the two bits of an individual, 00 is two
// copies of A1, 10 one copy, 11 none, 01 a missing call; counting A2 the
// copies are 2 minus those of A1.
int32_t reference_code(const uint8_t *marker, int64_t individual, bool counts_a2) {
    const unsigned bits = (marker[individual / 4] >> (2 * (individual % 4))) & 3u;
    int32_t a1_copies;
    switch (bits) {
    case 0: a1_copies = 2; break;  // 00
    case 2: a1_copies = 1; break;  // 10
    case 3: a1_copies = 0; break;  // 11
    default: return kMissing;      // 01
    }
    return counts_a2 ? 2 - a1_copies : a1_copies;
}

struct Fileset {
    talvo_test::TempFolder folder;
    std::string prefix;
    int64_t n, m;
    std::vector<uint8_t> bytes;  // the marker bytes after the header
    talvo_source *source = nullptr;

    Fileset(int64_t individuals, int64_t markers, uint32_t seed)
        : prefix(folder.path + "/set"), n(individuals), m(markers) {
        std::mt19937 random(seed);
        bytes.resize(static_cast<size_t>(m * ((n + 3) / 4)));
        for (auto &b : bytes) b = static_cast<uint8_t>(random());
        FILE *bed = std::fopen((prefix + ".bed").c_str(), "wb");
        const uint8_t head[3] = {0x6c, 0x1b, 0x01};
        std::fwrite(head, 1, 3, bed);
        std::fwrite(bytes.data(), 1, bytes.size(), bed);
        std::fclose(bed);
        FILE *fam = std::fopen((prefix + ".fam").c_str(), "wb");
        for (int64_t i = 0; i < n; ++i) std::fprintf(fam, "f i%lld 0 0 1 -9\n", static_cast<long long>(i));
        std::fclose(fam);
        FILE *bim = std::fopen((prefix + ".bim").c_str(), "wb");
        for (int64_t k = 0; k < m; ++k) std::fprintf(bim, "1 m%lld 0 %lld A C\n", static_cast<long long>(k), static_cast<long long>(k + 1));
        std::fclose(bim);
        talvo_status status;
        EXPECT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &source, &status), TALVO_OK) << status.message;
    }
    ~Fileset() { talvo_source_close(source); }
    const uint8_t *marker(int64_t k) const { return bytes.data() + k * ((n + 3) / 4); }
};

// Which allele the reference counts under COUNT_MINOR: A2 when A1 has more
// copies than A2 among the selected calls.
bool minor_is_a2(const Fileset &f, int64_t k, const std::vector<int64_t> &rows) {
    int64_t a1 = 0, a2 = 0;
    for (int64_t i : rows) {
        const int32_t code = reference_code(f.marker(k), i, false);
        if (code == kMissing) continue;
        a1 += code;
        a2 += 2 - code;
    }
    return a1 > a2;
}

void expect_decoded(const Fileset &f, const std::vector<int64_t> *people, const std::vector<int64_t> &markers,
                    int count, int layout) {
    std::vector<int64_t> rows;
    if (people) rows = *people;
    else for (int64_t i = 0; i < f.n; ++i) rows.push_back(i);
    const int64_t r = static_cast<int64_t>(rows.size());
    const int64_t c = static_cast<int64_t>(markers.size());
    std::vector<int32_t> codes(static_cast<size_t>(r * c) + 1, 12345);
    std::vector<uint8_t> mask(static_cast<size_t>(r * c) + 1, 9);
    std::vector<uint8_t> a2(static_cast<size_t>(c) + 1, 9);
    const int64_t none = 0;
    const talvo_selection selection = {people ? people->data() : nullptr, r, c ? markers.data() : &none, c};
    talvo_status status;
    ASSERT_EQ(talvo_decode(f.source, &selection, count, layout, kMissing, codes.data(), mask.data(), a2.data(),
                           nullptr, &status),
              TALVO_OK)
        << status.message;
    int64_t wrong = 0, first_row = -1, first_column = -1;
    for (int64_t j = 0; j < c; ++j) {
        const bool counts_a2 = count == TALVO_COUNT_MINOR && minor_is_a2(f, markers[j], rows);
        ASSERT_EQ(a2[j], counts_a2) << "marker " << j;
        for (int64_t q = 0; q < r; ++q) {
            const size_t at = static_cast<size_t>(layout == TALVO_MARKER_MAJOR ? j * r + q : q * c + j);
            const int32_t want = reference_code(f.marker(markers[j]), rows[q], counts_a2);
            if (codes[at] != want || mask[at] != (want == kMissing)) {
                if (wrong++ == 0) first_row = q, first_column = j;
            }
        }
    }
    ASSERT_EQ(wrong, 0) << "first at row " << first_row << ", column " << first_column << "; n " << f.n
                        << ", layout " << layout << ", count " << count;
    // Nothing written past the end.
    EXPECT_EQ(codes.back(), 12345);
    EXPECT_EQ(mask.back(), 9);
    EXPECT_EQ(a2.back(), 9);
}

std::vector<std::vector<int64_t>> marker_orders(int64_t m, std::mt19937 &random) {
    std::vector<int64_t> all, reversed, scattered, repeated;
    for (int64_t k = 0; k < m; ++k) all.push_back(k);
    reversed.assign(all.rbegin(), all.rend());
    for (int64_t k = 0; k < m; k += 3) scattered.push_back(k);
    for (int64_t k = 0; k < 2 * m; ++k) repeated.push_back(static_cast<int64_t>(random() % m));
    return {all, reversed, scattered, repeated, {}};
}

TEST(PlinkDecode, AgreesWithTheFormatInEveryLayoutAndSelection) {
    std::mt19937 random(7);
    for (int64_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 64, 130, 256, 259, 513}) {
        for (int64_t m : {1, 15, 16, 17, 33}) {
            Fileset f(n, m, static_cast<uint32_t>(n * 100 + m));
            std::vector<int64_t> some;
            for (int64_t i = n - 1; i >= 0; i -= 2) some.push_back(i);
            if (n > 0) some.push_back(0);  // a repeat
            for (const auto &markers : marker_orders(m, random))
                for (int count : {TALVO_COUNT_A1, TALVO_COUNT_MINOR})
                    for (int layout : {TALVO_INDIVIDUAL_MAJOR, TALVO_MARKER_MAJOR}) {
                        expect_decoded(f, nullptr, markers, count, layout);
                        expect_decoded(f, &some, markers, count, layout);
                    }
        }
    }
}

// Enough individuals that a read batch (about 4 MB) holds 63 markers: 70
// markers take two batches, and a run of consecutive markers is split
// between them.
TEST(PlinkDecode, AgreesAcrossReadBatches) {
    std::mt19937 random(11);
    Fileset f(4 * 65536 + 3, 70, 5);
    const auto orders = marker_orders(f.m, random);
    const auto &consecutive = orders[0], &repeated = orders[3];
    std::vector<int64_t> some;
    for (int64_t i = f.n - 1; i >= 0; i -= 7) some.push_back(i);
    for (int layout : {TALVO_INDIVIDUAL_MAJOR, TALVO_MARKER_MAJOR}) {
        expect_decoded(f, nullptr, consecutive, TALVO_COUNT_MINOR, layout);
        expect_decoded(f, &some, repeated, TALVO_COUNT_A1, layout);
    }
}

TEST(PlinkDecode, MinorAlleleTiesKeepA1) {
    plink_tables tables;
    plink_tables_init(&tables, kMissing);
    plink_selection two = {nullptr, 2};
    // 2-bit values, first individual lowest: 00 hom A1, 10 het, 11 hom A2, 01 missing.
    const uint8_t a1_one_more = 0x00 | 0x2 << 2;   // A1 copies 3, A2 1
    const uint8_t tied = 0x2 | 0x2 << 2;           // 2 and 2
    const uint8_t a1_one_less = 0x3 | 0x2 << 2;    // 1 and 3
    const uint8_t tied_missing = 0x2 | 0x1 << 2;   // 1 and 1, one missing
    EXPECT_EQ(plink_minor_is_a2(&tables, &a1_one_more, two), 1);
    EXPECT_EQ(plink_minor_is_a2(&tables, &tied, two), 0);
    EXPECT_EQ(plink_minor_is_a2(&tables, &a1_one_less, two), 0);
    EXPECT_EQ(plink_minor_is_a2(&tables, &tied_missing, two), 0);
    const int64_t second[] = {1};
    EXPECT_EQ(plink_minor_is_a2(&tables, &a1_one_more, plink_selection{second, 1}), 0);
}

// 2^31 - 1 individuals, all homozygous for A1: 2^32 - 2 A1 copies, the most
// the packed per-byte tally must hold without carrying into the call count.
TEST(PlinkDecode, MinorTallyAtTheLargestIndividualCount) {
    plink_tables tables;
    plink_tables_init(&tables, kMissing);
    const int64_t n = INT32_MAX;
    // calloc'd zero pages: hom A1 everywhere, read without being written.
    auto *marker = static_cast<uint8_t *>(std::calloc(static_cast<size_t>((n + 3) / 4), 1));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(plink_minor_is_a2(&tables, marker, plink_selection{nullptr, n}), 1);
    std::free(marker);
}

TEST(PlinkDecode, RefusesIndicesOutOfRange) {
    Fileset f(5, 3, 1);
    const int64_t bad_marker[] = {0, 3};
    const int64_t bad_person[] = {5};
    int32_t codes[10];
    // Counted as the host counts.
    talvo_selection selection = {nullptr, 0, bad_marker, 2};
    talvo_status status;
    EXPECT_EQ(talvo_decode(f.source, &selection, 0, 0, 0, codes, nullptr, nullptr, nullptr, &status), TALVO_INDEX);
    EXPECT_STREQ(status.message, "marker index 3 (0-based) is out of range: there are 3 markers");
    selection = {bad_person, 1, bad_marker, 1};
    talvo_host r_host = {TALVO_DIALECT_R, 1, nullptr, nullptr, nullptr};
    EXPECT_EQ(talvo_decode(f.source, &selection, 0, 0, 0, codes, nullptr, nullptr, &r_host, &status), TALVO_INDEX);
    EXPECT_STREQ(status.message, "individual index 6 (1-based) is out of range: there are 5 individuals");
}

}  // namespace
