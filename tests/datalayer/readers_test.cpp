// The readers on bytes the shared table of cases cannot write down (NUL
// bytes, bytes that are not UTF-8 in a file's name) and on numbers at the
// ends of their range: what they accept must come out whole and exact, and
// every refusal must be a message in valid UTF-8 naming the file.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "talvo_data.h"
#include "temp_folder.h"
#include "vcf_files.h"

namespace {

using talvo_test::TempFolder;

// Valid UTF-8, judged by code points (no overlong form, no surrogate,
// nothing past U+10FFFF), written apart from the layer's own check.
bool valid_utf8(const std::string &s) {
    // The loop has no step of its own: k moves on by the length of each sequence once that has
    // passed every check.
    for (size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        // The leading bits of the first byte give the length: c3 >> 5 is 6, so two bytes. A
        // continuation byte in first place, or f8 and above, gives 0 and is refused.
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // This must come before the inner loop, which would otherwise read past the end of a
        // sequence cut short.
        if (length == 0 || k + length > s.size()) return false;
        // The shift leaves only the payload bits of the first byte: 1f for two bytes, 0f for
        // three, 07 for four.
        uint32_t point = length == 1 ? c : c & (0x7f >> length);
        for (int q = 1; q < length; ++q) {
            const unsigned char d = static_cast<unsigned char>(s[k + q]);
            if ((d & 0xc0) != 0x80) return false;
            point = point << 6 | (d & 0x3f);
        }
        // The least code point that needs each length, indexed by length; entry 0 is never
        // reached. The bytes c0 80 decode to 0, below 80, and so fail as an overlong form.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        k += static_cast<size_t>(length);
    }
    return true;
}

// A literal's bytes, NULs and all.
template <size_t N>
std::string bytes_of(const char (&literal)[N]) {
    // N counts the literal's closing NUL, hence N - 1. Building the string from the pointer alone
    // would stop at the first NUL inside it.
    return std::string(literal, N - 1);
}

// A failed ASSERT returns from this helper only; the test that called it goes on, already marked
// as failed.
void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Writes two individuals and the markers given, and returns the prefix to open. Each line of `bim`
// must end in a line feed, because the line feeds are counted to size the .bed.
std::string small_fileset(const TempFolder &folder, const std::string &bim) {
    const std::string prefix = folder.path + "/set";
    write_file(prefix + ".fam", "f i1 0 0 1 1\nf i2 0 0 1 1\n");
    write_file(prefix + ".bim", bim);
    int lines = 0;
    for (char c : bim) lines += c == '\n';
    // Two calls fit in one byte, so each marker has a row of one zero byte: code 00 for both
    // individuals, nothing missing.
    write_file(prefix + ".bed", std::string("\x6c\x1b\x01", 3) + std::string(static_cast<size_t>(lines), '\0'));
    return prefix;
}

TEST(BedFileBytes, ANulOrControlCharacterIsRefusedNotCutIntoTheColumns) {
    TempFolder folder;
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(small_fileset(folder, "1 m1 0 100 A C\n1 m2 0 200 A C\n").c_str(), nullptr,
                               &source, &status),
              TALVO_OK)
        << status.message;
    const std::string path = folder.path + "/regions.bed";
    // Had the reader taken the name as a C string, it would be cut to "na" and the file accepted;
    // the sound second line must not save it either.
    const std::string nul_in_name = bytes_of("1\t0\t150\tna\0me\n1\t150\t300\tsecond\n");
    const std::string nul_in_chromosome = bytes_of("1\0x\t0\t150\n");
    for (const std::string &bytes : {nul_in_name, nul_in_chromosome}) {
        write_file(path, bytes);
        talvo_regions *regions = nullptr;
        EXPECT_EQ(talvo_regions_from_bed(source, path.c_str(), nullptr, &regions, &status), TALVO_FORMAT);
        EXPECT_EQ(std::string(status.message),
                  path + ", line 1: a control character (byte 00); a BED file is text");
        talvo_regions_free(regions);
    }
    talvo_source_close(source);
}

TEST(BedFileBytes, ConcatenatedStreamsAreReadOneAfterAnother) {
    // Two streams of each compression, cut inside a line: the regions of
    // both, as from the text itself.
    TempFolder folder;
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(small_fileset(folder, "1 m1 0 100 A C\n1 m2 0 200 A C\n").c_str(), nullptr,
                               &source, &status),
              TALVO_OK);
    // Joined, the cut line reads 1, 150, 300, two. A reader that stops after the first stream, or
    // starts a new line at the second, sees a start of 1 or a line that begins with 50.
    const std::string first = "1\t0\t150\tone\n1\t1", second = "50\t300\ttwo\n";
    auto gzip = [](const std::string &text) {
        // compressBound allows for zlib's own wrapper of 6 bytes and gzip's takes 18; the extra 32
        // cover that, so a single deflate call can finish.
        std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
        z_stream z{};
        // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its
        // own.
        deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        z.next_out = reinterpret_cast<Bytef *>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    auto bzip2 = [](const std::string &text) {
        // `size` is the room on the way in and the compressed length on the way out. bzip2 asks
        // for 1% over the input plus 600 bytes, so 700 is enough for texts up to 10000 bytes.
        unsigned size = static_cast<unsigned>(text.size() + 700);
        std::string out(size, '\0');
        BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char *>(text.data()), static_cast<unsigned>(text.size()),
                                 1, 0, 0);
        out.resize(size);
        return out;
    };
    auto xz = [](const std::string &text) {
        // The bound is the worst case for a single call; `used` then tells how much of it was
        // filled.
        std::string out(lzma_stream_buffer_bound(text.size()), '\0');
        size_t used = 0;
        lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t *>(text.data()),
                                text.size(), reinterpret_cast<uint8_t *>(&out[0]), &used, out.size());
        out.resize(used);
        return out;
    };
    const std::string path = folder.path + "/regions.bed";
    // All three are written under the same name ending in .bed, so the compression has to be
    // recognised from the content.
    for (const std::string &bytes : {gzip(first) + gzip(second), bzip2(first) + bzip2(second), xz(first) + xz(second)}) {
        write_file(path, bytes);
        talvo_regions *regions = nullptr;
        ASSERT_EQ(talvo_regions_from_bed(source, path.c_str(), nullptr, &regions, &status), TALVO_OK) << status.message;
        const talvo_column *columns = nullptr;
        int32_t count = 0;
        ASSERT_EQ(talvo_regions_table(regions, &columns, &count, &status), TALVO_OK);
        ASSERT_EQ(talvo_regions_count(regions), 2);
        // A text column holds its cells one after another, each closed by a NUL, so the expected
        // string needs its length of 8 spelled out.
        EXPECT_EQ(std::string(columns[3].text, static_cast<size_t>(columns[3].text_bytes)), std::string("one\0two\0", 8));
        // BED starts count from 0 and the table's from 1: the 150 joined from both streams becomes
        // 151.
        EXPECT_EQ(columns[1].int64s[1], 151);
        talvo_regions_free(regions);
    }
    talvo_source_close(source);
}

TEST(VcfBytes, TextCellsAreWholeUtf8OrTheRecordIsRefusedByLine) {
    const std::string dir = vcf_files::temp_dir();
    const std::string head = vcf_files::header("S1\tS2");
    const std::string good = "1\t200\trs2\tA\tC\t.\t.\t.\tGT\t0/0\t0/1\n";
    // The messages leave out the file's name, which the check adds in front. "\\x00" in them is a
    // backslash and three characters: odd bytes are shown as escapes, so the message itself stays
    // text.
    struct Case {
        std::string record, message;
    } cases[] = {
        {bytes_of("1\0x\t100\trs1\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n"),
         "line 8 (1\\x00x:100): a NUL byte in its CHROM column; a VCF file is text"},
        {bytes_of("1\t100\trs\0\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n"),
         "line 8 (1:100): a NUL byte in its ID column; a VCF file is text"},
        {"1\t100\trs\xff\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n",
         "line 8 (1:100): the id 'rs\\xff' is not UTF-8 text (byte ff)"},
        {"1\t100\trs1\tA\tC\xc3\t.\t.\t.\tGT\t0/1\t1/1\n",
         "line 8 (1:100): the ALT allele 'C\\xc3' is not UTF-8 text (byte c3)"},
        {"1\x01\t100\trs1\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n",
         "line 8 (1\\x01:100): the chromosome '1\\x01' holds a control character (byte 01); a VCF file is text"},
    };
    const std::string path = dir + "/cells.vcf";
    for (const Case &c : cases) {
        vcf_files::write_text(path, head + good + c.record);
        talvo_source *source = nullptr;
        talvo_status status;
        EXPECT_EQ(talvo_open_vcf(path.c_str(), nullptr, nullptr, &source, &status), TALVO_FORMAT) << c.message;
        EXPECT_EQ(std::string(status.message), "'" + path + "', " + c.message);
        talvo_source_close(source);
    }
    // A sample id, in every form (the BCF's header holds it as the VCF's).
    for (vcf_files::Form form : {vcf_files::Form::vcf, vcf_files::Form::bcf}) {
        const std::string named = dir + "/samples" + vcf_files::extension(form);
        // Byte e9 opens a sequence of three bytes, but the line ends after it. The record that
        // follows is sound, so only the sample id can be refused.
        vcf_files::write_vcf(named, vcf_files::header("S1\tS\xe9") + good, form);
        talvo_source *source = nullptr;
        talvo_status status;
        EXPECT_EQ(talvo_open_vcf(named.c_str(), nullptr, nullptr, &source, &status), TALVO_FORMAT);
        EXPECT_EQ(std::string(status.message),
                  "'" + named + "': sample 2 of the #CHROM line, 'S\\xe9', is not UTF-8 text (byte e9); "
                  "sample ids must be UTF-8");
        talvo_source_close(source);
    }
    // Carriage returns that end the last sample id of a file without a last
    // line feed: htslib's text and bgzip readers keep different numbers of
    // them, so the same bytes would give two ids; refused in both forms.
    for (vcf_files::Form form : {vcf_files::Form::vcf, vcf_files::Form::vcf_bgzip}) {
        const std::string named = dir + "/returns" + vcf_files::extension(form);
        std::string text = vcf_files::header("S1\tS2");
        // The header's final line feed becomes a carriage return and three more follow, so the id
        // ends in four of them with no line feed anywhere after.
        text.back() = '\r';
        vcf_files::write_vcf(named, text + "\r\r\r", form);
        talvo_source *source = nullptr;
        talvo_status status;
        EXPECT_EQ(talvo_open_vcf(named.c_str(), nullptr, nullptr, &source, &status), TALVO_FORMAT);
        // Checked only up to the first escaped return, since how many follow depends on the
        // reader; the reason is looked for separately.
        EXPECT_EQ(std::string(status.message).find("'" + named + "': sample 2 of the #CHROM line, 'S2\\x0d"), 0u)
            << status.message;
        EXPECT_NE(std::string(status.message).find("holds a control character (byte 0d); a VCF file is text"),
                  std::string::npos)
            << status.message;
        talvo_source_close(source);
    }
    // The checks above are EXPECTs, which go on after a failure, so the folder is removed in that
    // case too.
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(VcfBytes, MessagesAreUtf8WhateverTheFileNameAndRecordHold) {
    const std::string dir = vcf_files::temp_dir();
    // A Linux file name is a string of bytes, so ff is allowed in it although it occurs nowhere in
    // UTF-8.
    const std::string path = dir + "/odd\xff.vcf";
    const std::string records[] = {
        "\xfe\xff\t100\trs1\tA\tC\t.\t.\t.\tGT\t0/1\n",       // too few columns, an odd chromosome
        "1\t100\trs1\tA\tC\t.\t.\t.\tGT\t0/1/1\t0/0\n",       // a call of ploidy 3
        "1\t1x0\trs1\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\n",         // no whole number
    };
    for (const std::string &record : records) {
        vcf_files::write_text(path, vcf_files::header("S1\tS2") + record);
        talvo_source *source = nullptr;
        talvo_status status;
        EXPECT_EQ(talvo_open_vcf(path.c_str(), nullptr, nullptr, &source, &status), TALVO_FORMAT);
        const std::string message = status.message;
        EXPECT_TRUE(valid_utf8(message)) << message;
        // The name must appear with its odd byte written out as the four characters \xff, not
        // dropped or passed on raw.
        EXPECT_NE(message.find("'" + dir + "/odd\\xff.vcf'"), std::string::npos) << message;
        talvo_source_close(source);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TableNumbers, DecimalsBeyondTheDoubleRangeKeepTheirSide) {
    // The value, not the way it is written, says whether it overflows: a
    // long mantissa with a negative exponent can still be beyond the
    // largest double, a short one with a positive exponent below the least.
    const std::string zeros(400, '0');
    // With 400 zeros, "1...e-10" is 1e390, beyond the largest double (about 1.8e308), while
    // "1...e-300" is an ordinary 1e100. On the small side, "0.0...1e+10" is 1e-391 and becomes 0,
    // but "0.0...1e+300" is 1e-101. The last case is the least positive double, which must not be
    // lost.
    struct Case {
        std::string cm;
        double value;
    } cases[] = {
        {"1" + zeros + "e-10", std::numeric_limits<double>::infinity()},
        {"-1" + zeros + "e-10", -std::numeric_limits<double>::infinity()},
        {"0." + zeros + "1e+10", 0.0},
        {"1e-400", 0.0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"1" + zeros + "e-300", 1e100},
        {"0." + zeros + "1e+300", 1e-101},
        {"4.9e-324", 4.9e-324},
    };
    TempFolder folder;
    std::string bim;
    // Each case follows a row with a plain 0, so case k is row 2k + 1 of the table, the index used
    // below.
    for (const Case &c : cases) bim += "1 m 0 1 A C\n1 m " + c.cm + " 1 A C\n";
    const std::string prefix = small_fileset(folder, bim);
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &source, &status), TALVO_OK) << status.message;
    const talvo_column *columns = nullptr;
    int32_t count = 0;
    ASSERT_EQ(talvo_source_table(source, TALVO_TABLE_MARKERS, &columns, &count, &status), TALVO_OK);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const double got = columns[2].doubles[2 * k + 1];
        // Exact equality, not nearness: the reader must arrive at the same double as the compiler
        // does for the literal.
        EXPECT_EQ(got, cases[k].value) << cases[k].cm.substr(0, 12) << "... (" << cases[k].cm.size() << " characters)";
        // 0.0 and -0.0 compare equal, so the check above cannot see a zero with the wrong sign.
        EXPECT_EQ(std::signbit(got), std::signbit(cases[k].value)) << k;
    }
    talvo_source_close(source);
}

TEST(IndexMessages, TheLargestIndexIsCountedFromOneWithoutWrapping) {
    TempFolder folder;
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(small_fileset(folder, "1 m1 0 100 A C\n1 m2 0 200 A C\n").c_str(), nullptr,
                               &source, &status),
              TALVO_OK);
    const talvo_host r_host = {TALVO_DIALECT_R, 1, nullptr, nullptr, nullptr};
    // Indices are passed counting from 0 but shown to R counting from 1. One more than this value
    // does not fit in int64_t, so adding 1 in that type would overflow; the message must still end
    // in 808.
    const int64_t largest[] = {std::numeric_limits<int64_t>::max()};
    talvo_column choice;
    // Clears the pointers not set below, such as the mask of missing cells.
    std::memset(&choice, 0, sizeof choice);
    choice.kind = TALVO_COLUMN_INT64;
    choice.length = 1;
    choice.int64s = largest;
    int64_t indices[1], written = 0;
    EXPECT_EQ(talvo_select(source, TALVO_TABLE_MARKERS, &choice, 0, indices, &written, &r_host, &status), TALVO_INDEX);
    EXPECT_STREQ(status.message, "'markers' has 1 index outside 1 to 2 (1-based): 9223372036854775808");
    const talvo_selection selection = {nullptr, 0, largest, 1};
    // Room for both individuals at the one marker chosen, the most that this selection could fill.
    int32_t codes[2];
    EXPECT_EQ(talvo_decode(source, &selection, TALVO_COUNT_A1, TALVO_INDIVIDUAL_MAJOR, -1, codes, nullptr, nullptr,
                           &r_host, &status),
              TALVO_INDEX);
    EXPECT_STREQ(status.message, "marker index 9223372036854775808 (1-based) is out of range: there are 2 markers");
    talvo_source_close(source);
}

// A region table the caller names: its name stands for the row (and the
// table) in every refusal; without one, the rows of regions are numbered.
TEST(RegionColumns, ARefusalUsesTheCallersNameForTheTable) {
    TempFolder folder;
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(small_fileset(folder, "1 m1 0 100 A C\n1 m2 0 200 A C\n").c_str(), nullptr,
                               &source, &status),
              TALVO_OK);
    const talvo_host r_host = {TALVO_DIALECT_R, 1, nullptr, nullptr, nullptr};
    const int64_t starts[] = {10}, ends[] = {2};
    const char chromosomes[] = "1";
    talvo_column chromosome, start, end;
    std::memset(&chromosome, 0, sizeof chromosome);
    chromosome.kind = TALVO_COLUMN_TEXT;
    chromosome.length = 1;
    chromosome.text = chromosomes;
    // sizeof counts the literal's closing NUL, which belongs to the cell in a text column.
    chromosome.text_bytes = sizeof chromosomes;
    // Copying carries over the length and the cleared fields. The text pointer stays set as well,
    // but with the kind changed the values are in int64s.
    start = chromosome;
    start.kind = TALVO_COLUMN_INT64;
    start.int64s = starts;
    end = start;
    end.int64s = ends;
    talvo_regions *regions = nullptr;
    EXPECT_EQ(talvo_regions_from_columns(source, &chromosome, &start, &end, nullptr, "'markers' as a region",
                                         &r_host, &regions, &status),
              TALVO_VALUE);
    EXPECT_STREQ(status.message, "'markers' as a region: end 2 is before start 10 (positions are 1-based and "
                                 "inclusive: a region of one position has start = end)");
    // The same columns without a name: the refusal falls back on 'regions' and a row number,
    // counted from 1 for the R host.
    EXPECT_EQ(talvo_regions_from_columns(source, &chromosome, &start, &end, nullptr, nullptr, &r_host, &regions,
                                         &status),
              TALVO_VALUE);
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message.
    EXPECT_EQ(std::string(status.message).rfind("'regions' row 1: end 2 is before start 10", 0), 0u) << status.message;
    // All three lengths change together, so the refusal is about the empty table and not about
    // columns of unequal length.
    chromosome.length = start.length = end.length = 0;
    EXPECT_EQ(talvo_regions_from_columns(source, &chromosome, &start, &end, nullptr, "a region in markers", nullptr,
                                         &regions, &status),
              TALVO_VALUE);
    EXPECT_STREQ(status.message, "a region in markers has no rows: there is nothing to scan");
    talvo_source_close(source);
}

}  // namespace

// Stands outside the unnamed namespace but can still use its helpers, since both are in the same
// translation unit.
TEST(MissingCells, AColumnWhoseFirstCellIsMissingMarksIt) {
    // The mask of a column is made at its first missing cell: that cell may
    // be the very first.
    TempFolder folder;
    const std::string prefix = small_fileset(folder, "1 m1 0 100 A C\n1 m2 0 200 A C\n");
    // Replaces the .fam that small_fileset wrote, so it has to come before the open. The first
    // individual's phenotype is NA, the second's a number.
    write_file(prefix + ".fam", "f i1 0 0 1 NA\nf i2 0 0 1 2.5\n");
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &source, &status), TALVO_OK) << status.message;
    const talvo_column *columns = nullptr;
    int32_t count = 0;
    ASSERT_EQ(talvo_source_table(source, TALVO_TABLE_INDIVIDUALS, &columns, &count, &status), TALVO_OK);
    // ASSERT, because the next lines read through the mask. In it 1 marks a missing cell and 0 a
    // present one.
    ASSERT_NE(columns[5].missing, nullptr);
    EXPECT_EQ(columns[5].missing[0], 1);
    EXPECT_EQ(columns[5].missing[1], 0);

    // Regions: the first has markers (no reason), the second none.
    const std::string bed = folder.path + "/regions.bed";
    // In positions from 1 these are 1 to 150, which holds m1 at 100, and 301 to 400, past both
    // markers. Only the second therefore has a reason, and the first cell of that column is
    // missing.
    write_file(bed, "1\t0\t150\n1\t300\t400\n");
    talvo_regions *regions = nullptr;
    ASSERT_EQ(talvo_regions_from_bed(source, bed.c_str(), nullptr, &regions, &status), TALVO_OK) << status.message;
    // `columns` now points at the table of regions instead of the individuals'.
    ASSERT_EQ(talvo_regions_table(regions, &columns, &count, &status), TALVO_OK);
    ASSERT_STREQ(columns[6].name, "reason");
    ASSERT_NE(columns[6].missing, nullptr);
    EXPECT_EQ(columns[6].missing[0], 1);
    EXPECT_EQ(columns[6].missing[1], 0);
    talvo_regions_free(regions);
    talvo_source_close(source);
}
