// The whole PLINK reader (talvo_open_plink, then talvo_decode) on randomly
// damaged copies of a small fileset: every outcome is a clean status with a
// message naming the fileset, never a fault (this test also runs under
// AddressSanitizer), and what is read decodes to codes 0, 1, 2 or the
// missing code only. The lines the tables refuse, one by one, are in the
// shared table of cases (filesets.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "talvo_data.h"
#include "temp_folder.h"

namespace {

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A small valid fileset: 7 individuals, 5 markers.
std::string fam_text() {
    std::string s;
    for (int i = 0; i < 7; ++i) s += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 0 1 -9\n";
    return s;
}
std::string bim_text() {
    std::string s;
    for (int k = 0; k < 5; ++k) s += "1 m" + std::to_string(k) + " 0 " + std::to_string(100 + k) + " A C\n";
    return s;
}
std::string bed_bytes(std::mt19937 &random) {
    std::string s = "\x6c\x1b\x01";
    for (int k = 0; k < 5 * 2; ++k) s += static_cast<char>(random());
    return s;
}

std::string damaged(std::string text, std::mt19937 &random) {
    const char pool[] = {' ', '\t', '\n', '\r', '0', '9', '-', '.', 'e', 'x', '\0', '\x1b'};
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 4) {
        case 0: text[at] = pool[random() % sizeof pool]; break;
        case 1: text.erase(at, 1 + random() % 4); break;
        case 2: text.insert(at, 1, pool[random() % sizeof pool]); break;
        default: text.resize(at); break;
        }
    }
    return text;
}

constexpr int32_t kMissing = -1;

TEST(PlinkTables, DamagedFilesetsGiveAStatusAndAMessageNeverAFault) {
    std::mt19937 random(3);
    int refused = 0, read = 0;
    for (int round = 0; round < 1500; ++round) {
        talvo_test::TempFolder folder;
        const std::string prefix = folder.path + "/set";
        std::string fam = fam_text(), bim = bim_text(), bed = bed_bytes(random);
        switch (round % 3) {
        case 0: fam = damaged(fam, random); break;
        case 1: bim = damaged(bim, random); break;
        default: bed = damaged(bed, random); break;
        }
        write_file(prefix + ".fam", fam);
        write_file(prefix + ".bim", bim);
        write_file(prefix + ".bed", bed);
        talvo_source *source = nullptr;
        talvo_status status;
        int rc = talvo_open_plink(prefix.c_str(), nullptr, &source, &status);
        std::vector<int32_t> codes;
        if (rc == TALVO_OK) {
            const int64_t n = talvo_source_individuals(source), m = talvo_source_markers(source);
            codes.assign(static_cast<size_t>(n * m) + 1, 5);
            const talvo_selection all = {nullptr, 0, nullptr, 0};
            rc = talvo_decode(source, &all, TALVO_COUNT_MINOR, TALVO_INDIVIDUAL_MAJOR, kMissing, codes.data(),
                              nullptr, nullptr, nullptr, &status);
        }
        talvo_source_close(source);
        if (rc == TALVO_OK) {
            ++read;
            for (size_t i = 0; i + 1 < codes.size(); ++i)
                ASSERT_TRUE(codes[i] >= kMissing && codes[i] <= 2) << "round " << round;
            ASSERT_EQ(codes.back(), 5) << "round " << round;  // nothing written past the end
        } else {
            ++refused;
            ASSERT_EQ(rc, TALVO_FORMAT) << status.message;
            ASSERT_NE(std::string(status.message).find(prefix), std::string::npos) << status.message;
        }
    }
    // Both outcomes were reached (a damaged .bed of the right size still reads).
    EXPECT_GT(refused, 500);
    EXPECT_GT(read, 50);
}

}  // namespace
