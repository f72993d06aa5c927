// The .fam/.bim checker on what a chunked reader can get wrong (fields and
// lines that straddle its 64 KiB chunks, very long fields), and the whole
// reader on randomly damaged copies of a small fileset: every outcome is a
// clean status with a message, never a fault (this test also runs under
// AddressSanitizer) and never a code outside 0, 1, 2 or the missing code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "talvo_plink.h"
}

namespace {

struct Folder {
    std::string path;
    Folder() {
        char dir[] = "/tmp/talvo-plink-tables-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        path = dir;
    }
    ~Folder() {
        for (const char *ext : {".bed", ".bim", ".fam"}) std::remove((prefix() + ext).c_str());
        std::remove(path.c_str());
    }
    std::string prefix() const { return path + "/set"; }
    void write(const char *ext, const std::string &text) const {
        FILE *f = std::fopen((prefix() + ext).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

int rows_of(const Folder &d, int table, int64_t *rows, std::string *message) {
    char buf[TALVO_PLINK_MESSAGE_SIZE] = "";
    int status = talvo_plink_table_rows(d.prefix().c_str(), table, rows, buf, sizeof buf);
    *message = buf;
    return status;
}

TEST(PlinkTables, FieldsAcrossChunkBoundariesAndLongFields) {
    Folder d;
    // Pad so that the position of line 2 starts 3 bytes before byte 65536.
    const std::string first = "1 a 0 10 A C\n";
    const size_t pad = 65536 - 3 - first.size() - std::string("1  0 ").size();
    std::string bim = first + "1 " + std::string(pad, 'b') + " 0 1234567 A C\n";
    ASSERT_EQ(bim.find("1234567"), 65536u - 3);
    bim += "1 c 0 20 " + std::string(200000, 'T') + " C\n";  // an indel allele of 200 kB
    d.write(".bim", bim);
    int64_t rows = 0;
    std::string message;
    EXPECT_EQ(rows_of(d, TALVO_PLINK_BIM, &rows, &message), TALVO_PLINK_OK) << message;
    EXPECT_EQ(rows, 3);

    // The same straddling position, made invalid in its last digit only.
    bim[65536] = 'x';
    d.write(".bim", bim);
    EXPECT_EQ(rows_of(d, TALVO_PLINK_BIM, &rows, &message), TALVO_PLINK_CORRUPT);
    EXPECT_EQ(message, d.prefix() + ".bim line 2: position '123x567' is not a whole number "
                                    "from 0 to 2147483647");

    // A numeric field too long to quote whole.
    d.write(".fam", "f i 0 0 1 " + std::string(100, '7') + "x\n");
    EXPECT_EQ(rows_of(d, TALVO_PLINK_FAM, &rows, &message), TALVO_PLINK_CORRUPT);
    EXPECT_EQ(message, d.prefix() + ".fam line 1: phenotype '" + std::string(64, '7') +
                           "...' is not a decimal number or NA (-9 = missing)");
}

TEST(PlinkTables, NumbersAtTheirBounds) {
    struct Case { const char *line; int status; };
    const Case cases[] = {
        {"1 a 0 2147483647 A C", TALVO_PLINK_OK},
        {"1 a 0 2147483648 A C", TALVO_PLINK_CORRUPT},
        {"1 a 0 0 A C", TALVO_PLINK_OK},
        {"1 a 0 -1 A C", TALVO_PLINK_CORRUPT},
        {"1 a 0 +5 A C", TALVO_PLINK_OK},
        {"1 a 0 5.0 A C", TALVO_PLINK_CORRUPT},
        {"1 a 1e-3 5 A C", TALVO_PLINK_OK},
        {"1 a .5 5 A C", TALVO_PLINK_OK},
        {"1 a 5. 5 A C", TALVO_PLINK_OK},
        {"1 a . 5 A C", TALVO_PLINK_CORRUPT},
        {"1 a 1e 5 A C", TALVO_PLINK_CORRUPT},
        {"1 a nan 5 A C", TALVO_PLINK_CORRUPT},
        {"1 a inf 5 A C", TALVO_PLINK_CORRUPT},
        {"1 a 0 99999999999999999999 A C", TALVO_PLINK_CORRUPT},
    };
    for (const Case &c : cases) {
        Folder d;
        d.write(".bim", std::string(c.line) + "\n");
        int64_t rows = -1;
        std::string message;
        EXPECT_EQ(rows_of(d, TALVO_PLINK_BIM, &rows, &message), c.status) << c.line;
    }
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

TEST(PlinkTables, DamagedFilesetsGiveAStatusAndAMessageNeverAFault) {
    std::mt19937 random(3);
    int refused = 0, read = 0;
    for (int round = 0; round < 1500; ++round) {
        Folder d;
        std::string fam = fam_text(), bim = bim_text(), bed = bed_bytes(random);
        switch (round % 3) {
        case 0: fam = damaged(fam, random); break;
        case 1: bim = damaged(bim, random); break;
        default: bed = damaged(bed, random); break;
        }
        d.write(".fam", fam);
        d.write(".bim", bim);
        d.write(".bed", bed);
        int64_t n = 0, m = 0;
        std::string message;
        int status = rows_of(d, TALVO_PLINK_FAM, &n, &message);
        if (status == TALVO_PLINK_OK) status = rows_of(d, TALVO_PLINK_BIM, &m, &message);
        std::vector<int32_t> codes(static_cast<size_t>(n * m) + 1, 5);
        if (status == TALVO_PLINK_OK) {
            std::vector<int64_t> all;
            for (int64_t k = 0; k < m; ++k) all.push_back(k);
            char buf[TALVO_PLINK_MESSAGE_SIZE] = "";
            status = talvo_plink_decode(d.prefix().c_str(), n, m, nullptr, 0, all.data(), m,
                                        TALVO_PLINK_COUNT_MINOR, TALVO_PLINK_INDIVIDUAL_MAJOR,
                                        -1, codes.data(), nullptr, nullptr, buf, sizeof buf);
            message = buf;
        }
        if (status == TALVO_PLINK_OK) {
            ++read;
            for (size_t i = 0; i + 1 < codes.size(); ++i)
                ASSERT_TRUE(codes[i] >= -1 && codes[i] <= 2) << "round " << round;
        } else {
            ++refused;
            ASSERT_EQ(status, TALVO_PLINK_CORRUPT) << message;
            ASSERT_NE(message.find(d.prefix()), std::string::npos) << message;
        }
    }
    // Both outcomes were reached (a damaged .bed of the right size still reads).
    EXPECT_GT(refused, 500);
    EXPECT_GT(read, 50);
}

}  // namespace
