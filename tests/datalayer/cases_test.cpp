// Every case of the shared table (tests/data/cases/*.txt, format in its
// README.md) against the C API, in the Python dialect and in R's: the same
// cases the packages' tests run, so that all three hold the same rules.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codes_view.h"
#include "talvo_data.h"
#include "temp_folder.h"

namespace {

// ---------------------------------------------------------------- the format

std::string unescape(const std::string &field) {
    // Turns the table's backslash escapes into bytes, left to right in one pass, so the output of
    // one escape is never read as the start of another. An unknown escape keeps its backslash and
    // letter.
    std::string out;
    for (size_t k = 0; k < field.size(); ++k) {
        // A backslash at the very end has no letter to join with and is kept as it is.
        if (field[k] != '\\' || k + 1 == field.size()) {
            out += field[k];
            continue;
        }
        const char c = field[++k];
        if (c == 's') out += ' ';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == '\\') out += '\\';
        else if (c == 'x' && k + 2 < field.size()) {
            // Reached only when two more characters exist: in a field holding just \x41, k is 1
            // and the size 4, so 41 is read as hex and gives the letter A. A shorter tail falls to
            // the branch below and stays literal.
            out += static_cast<char>(std::stoi(field.substr(k + 1, 2), nullptr, 16));
            k += 2;
        } else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

// Keeps empty parts, so the result has one more part than there are separators: "a,,b" split at
// "," gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string &text, const std::string &sep) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(sep, begin);
        parts.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) return parts;
        begin = at + sep.size();
    }
}

struct Case {
    std::string file;
    int line = 0;
    std::string operation;
    std::vector<std::string> inputs;  // unescaped
    // Left escaped because tests still split it at " | " or choose a dialect in it; an escaped
    // separator must not be taken for a real one.
    std::string outcome;              // as written
    std::map<std::string, std::string> directives;
    std::string where() const { return file + ":" + std::to_string(line); }
};

std::vector<Case> read_cases(const std::string &name) {
    std::ifstream in(std::string(TALVO_CASES_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << "cannot read " << name;
    std::vector<Case> cases;
    // Directives accumulate down the file: each case takes a copy of those in force at its line,
    // and a later @ line with the same name replaces the value for the cases after it.
    std::map<std::string, std::string> directives;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '@') {
            const size_t space = line.find(' ');
            // With no space on the line, the length passed to substr is far beyond the end, so the
            // whole rest of the line becomes the name and the value is empty.
            directives[line.substr(1, space - 1)] = space == std::string::npos ? "" : line.substr(space + 1);
            continue;
        }
        Case c;
        c.file = name;
        c.line = number;
        c.directives = directives;
        // The first arrow ends the inputs, so an input that contains one has to escape a space
        // around it.
        const size_t arrow = line.find(" => ");
        EXPECT_NE(arrow, std::string::npos) << c.where() << ": no =>";
        const size_t space = line.find(' ');
        c.operation = line.substr(0, space);
        // Splitting comes before unescaping, so an escaped space can keep a literal bar inside a
        // field. Two spaces between the operation and the arrow give a single empty input.
        for (const std::string &f : split(line.substr(space + 1, arrow - space - 1), " | "))
            c.inputs.push_back(unescape(f));
        c.outcome = line.substr(arrow + 4);
        cases.push_back(c);
    }
    // An empty table would let the loops over it pass without checking anything.
    EXPECT_FALSE(cases.empty()) << name << " holds no cases";
    return cases;
}

const std::map<std::string, int> kStatuses = {
    {"NOT_FOUND", TALVO_NOT_FOUND}, {"IO", TALVO_IO},     {"FORMAT", TALVO_FORMAT}, {"VALUE", TALVO_VALUE},
    {"KEY", TALVO_KEY},             {"INDEX", TALVO_INDEX}, {"TYPE", TALVO_TYPE}};

// {py:A|r:B} as the dialect says, PREFIX as the prefix.
std::string in_dialect(const std::string &part, bool r, const std::string &prefix) {
    std::string out;
    for (size_t k = 0; k < part.size();) {
        // The bar is searched from the opening brace and the closing brace from the bar. For
        // "{py:None|r:NULL}" that yields "None" in one dialect and "NULL" in the other, and
        // scanning resumes after the brace.
        if (part.compare(k, 4, "{py:") == 0) {
            const size_t bar = part.find("|r:", k), close = part.find('}', bar);
            out += r ? part.substr(bar + 3, close - bar - 3) : part.substr(k + 4, bar - k - 4);
            k = close + 1;
        } else if (part.compare(k, 6, "PREFIX") == 0) {
            out += prefix;
            k += 6;
        } else {
            out += part[k++];
        }
    }
    // Unescaping last lets a choice contain an escaped closing brace, which would otherwise end it
    // early.
    return unescape(out);
}

// Checks a call's status against an outcome "error KIND: PART"; true when
// the outcome is an error (then the result is not to be looked at).
bool expect_status(const Case &c, int rc, const talvo_status &status, bool r, const std::string &prefix = "") {
    const std::string dialect = r ? " (R dialect)" : " (Python dialect)";
    if (c.outcome.compare(0, 6, "error ") != 0) {
        EXPECT_EQ(rc, TALVO_OK) << c.where() << dialect << ": " << status.message;
        // A failed call returns true here too, although the outcome is a success: there is no
        // result to look at, and the caller skips its checks.
        return rc != TALVO_OK;
    }
    const size_t colon = c.outcome.find(": ");
    const std::string kind = c.outcome.substr(6, colon - 6);
    EXPECT_TRUE(kStatuses.count(kind)) << c.where() << ": unknown status " << kind;
    // A kind missing from the table is compared as -1, so at() is not called on an absent key.
    EXPECT_EQ(rc, kStatuses.count(kind) ? kStatuses.at(kind) : -1) << c.where() << dialect << ": " << status.message;
    const std::string part = in_dialect(c.outcome.substr(colon + 2), r, prefix);
    // Only a part of the message is required, which leaves its other wording free to change.
    EXPECT_NE(std::string(status.message).find(part), std::string::npos)
        << c.where() << dialect << ": the message\n  " << status.message << "\nlacks\n  " << part;
    return true;
}

talvo_host host_of(bool r) {
    talvo_host h;
    // Zeroes each field that is not set below, so no indeterminate value reaches the library.
    std::memset(&h, 0, sizeof h);
    h.dialect = r ? TALVO_DIALECT_R : TALVO_DIALECT_PYTHON;
    h.threads = 1;
    return h;
}

// ---------------------------------------------------------------- filesets

void write_file(const std::string &path, const std::string &bytes) {
    // Binary mode keeps line endings and compressed bytes exactly as given on platforms that
    // translate text.
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Counts the lines that hold more than blanks, so a final newline or an empty line adds no
// individual or marker.
int64_t table_lines(const std::string &text) {
    int64_t n = 0;
    for (const std::string &line : split(text, "\n"))
        if (line.find_first_not_of(" \t\r") != std::string::npos) ++n;
    return n;
}

// The three files of a fileset from the fields of a case.
void write_fileset(const std::string &prefix, const std::string &fam, const std::string &bim, const std::string &bed) {
    // The word "absent" leaves that file unwritten, whereas an empty field writes an empty file.
    if (fam != "absent") write_file(prefix + ".fam", fam);
    if (bim != "absent") write_file(prefix + ".bim", bim);
    if (bed == "absent") return;
    std::string bytes;
    if (bed == "auto") {
        // The length is given explicitly, so the string is built from exactly three bytes without
        // looking for a terminator.
        bytes = std::string("\x6c\x1b\x01", 3);
        // Each marker takes one byte per four individuals, rounded up. Five individuals and three
        // markers need (5 + 3) / 4 = 2 bytes per marker, so 6 zero bytes follow the 3 leading
        // ones.
        bytes.append(static_cast<size_t>(table_lines(bim) * ((table_lines(fam) + 3) / 4)), '\0');
    } else {
        ASSERT_EQ(bed.compare(0, 4, "hex:"), 0) << bed;
        // Reads two digits at a time; "hex:" alone yields an empty file.
        for (size_t k = 4; k + 1 < bed.size(); k += 2)
            bytes += static_cast<char>(std::stoi(bed.substr(k, 2), nullptr, 16));
    }
    write_file(prefix + ".bed", bytes);
}

// A fileset of one individual and the markers of @markers ("chr:pos ...").
struct MarkersFileset {
    // The destructor body closes the source before this member is destroyed, so the source is gone
    // before its folder object is.
    talvo_test::TempFolder folder;
    talvo_source *source = nullptr;
    explicit MarkersFileset(const std::string &markers) {
        std::string bim;
        int k = 0;
        std::istringstream in(markers);
        for (std::string m; in >> m; ++k) {
            // The last colon separates the position, so a chromosome name may contain colons:
            // "a:b:100" is chromosome "a:b" at position 100.
            const size_t colon = m.rfind(':');
            // A first marker "1:500" becomes the line "1 m0 0 500 A C"; the running number keeps
            // the marker names distinct.
            bim += m.substr(0, colon) + " m" + std::to_string(k) + " 0 " + m.substr(colon + 1) + " A C\n";
        }
        write_fileset(folder.path + "/set", "f i 0 0 1 1\n", bim, "auto");
        talvo_status status;
        // A non-fatal check, because GoogleTest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(talvo_open_plink((folder.path + "/set").c_str(), nullptr, &source, &status), TALVO_OK)
            << status.message;
    }
    ~MarkersFileset() { talvo_source_close(source); }
};

// ---------------------------------------------------------------- typed values

// One cell of a column, from i:, d:, s: or NA; the storage stays with it.
struct Cell {
    // Holds pointers into this same object's members, so a Cell has to stay where it was built: a
    // copy's column would still point into the original.
    talvo_column column;
    int64_t i = 0;
    double d = 0;
    std::string s;
    uint8_t missing = 1;
    explicit Cell(const std::string &v) {
        std::memset(&column, 0, sizeof column);
        column.length = 1;
        if (v == "NA") {
            // A missing value is a text column of length one: an empty string, just its
            // terminator, with the missing flag set over it.
            column.kind = TALVO_COLUMN_TEXT;
            s = std::string(1, '\0');
            column.text = s.data();
            column.text_bytes = 1;
            column.missing = &missing;
        } else if (v.compare(0, 2, "i:") == 0) {
            column.kind = TALVO_COLUMN_INT64;
            i = std::stoll(v.substr(2));
            column.int64s = &i;
        } else if (v.compare(0, 2, "d:") == 0) {
            column.kind = TALVO_COLUMN_DOUBLE;
            // strtod also reads "nan" and "inf", so a table can hold non-finite cells.
            d = std::strtod(v.substr(2).c_str(), nullptr);
            column.doubles = &d;
        } else {
            EXPECT_EQ(v.compare(0, 2, "s:"), 0) << v;
            column.kind = TALVO_COLUMN_TEXT;
            // The terminator is part of the stored text and of text_bytes: "s:chr1" gives 5 bytes.
            s = v.substr(2) + std::string(1, '\0');
            column.text = s.data();
            column.text_bytes = static_cast<int64_t>(s.size());
        }
    }
};

// A codes matrix "0 1 ; NA 2": codes individual-major and the mask, and
// the same marker-major.
struct Codes {
    // For "0 1 ; NA 2" the codes are 0 1 0 2 by individual and 0 0 1 2 by marker, with masks 0 0 1
    // 0 and 0 1 0 0.
    std::vector<int32_t> codes, codes_by_marker;
    std::vector<uint8_t> mask, mask_by_marker;
    int64_t n = 0, m = 0;
    explicit Codes(const std::string &text) {
        for (const std::string &row : split(text, " ; ")) {
            std::istringstream in(row);
            int64_t width = 0;
            for (std::string v; in >> v; ++width) {
                mask.push_back(v == "NA");
                // A missing call stores code 0, the same as a real 0; only the mask tells them
                // apart, so the two vectors must grow together.
                codes.push_back(v == "NA" ? 0 : static_cast<int32_t>(std::stoll(v)));
            }
            // The width of the last row stands for all rows, so a table must give each row the
            // same number of codes.
            m = width;
            ++n;
        }
        codes_by_marker = talvo_test::marker_major(codes, n, m);
        mask_by_marker = talvo_test::marker_major(mask, n, m);
    }
    talvo_genotypes genotypes(int32_t layout = TALVO_INDIVIDUAL_MAJOR) const {
        return layout == TALVO_MARKER_MAJOR ? talvo_test::codes_view(codes_by_marker, mask_by_marker, n, m, layout)
                                            : talvo_test::codes_view(codes, mask, n, m);
    }
};

// Writes one row per individual whichever way the codes are stored, so both layouts compare
// against the same outcome. With n = 2, individual 1 at marker 3 is read from 3 * 2 + 1 = 7 in
// marker-major order.
std::string codes_text(const int32_t *codes, int64_t n, int64_t m, int32_t layout = TALVO_INDIVIDUAL_MAJOR) {
    std::string out;
    for (int64_t i = 0; i < n; ++i) {
        if (i) out += " ; ";
        for (int64_t k = 0; k < m; ++k)
            out += (k ? " " : "") + std::to_string(codes[layout == TALVO_MARKER_MAJOR ? k * n + i : i * m + k]);
    }
    return out;
}

std::string joined(const std::vector<int64_t> &v, const char *sep) {
    std::string out;
    for (size_t j = 0; j < v.size(); ++j) out += (j ? sep : "") + std::to_string(v[j]);
    return out;
}

// ---------------------------------------------------------------- regions

const talvo_column &column_named(const talvo_column *columns, int32_t count, const char *name) {
    for (int32_t c = 0; c < count; ++c)
        if (std::strcmp(columns[c].name, name) == 0) return columns[c];
    // Records the failure and carries on with the first column so that there is something to refer
    // to; the table must therefore have at least one column.
    ADD_FAILURE() << "no column " << name;
    return columns[0];
}

// The strings lie end to end, each with its terminator, so the pointer steps over one string and
// its zero byte per row. Missing cells take up a place as well, which keeps rows aligned with
// other columns.
std::vector<std::string> texts(const talvo_column &c) {
    std::vector<std::string> out;
    const char *at = c.text;
    for (int64_t r = 0; r < c.length; ++r, at += std::strlen(at) + 1) out.push_back(at);
    return out;
}

struct RegionRow {
    std::string chromosome, name, reason;
    int64_t start, end;
    std::vector<int64_t> markers;
    bool no_reason;  // the reason cell is missing (a region with markers)
};

// Joins the library's two views of the regions: the columns of the table and the flat list of
// marker indices. Everything is copied into the rows, so they stay usable after the regions are
// freed.
std::vector<RegionRow> rows_of(const talvo_regions *regions) {
    const talvo_column *columns = nullptr;
    int32_t count = 0;
    talvo_status status;
    EXPECT_EQ(talvo_regions_table(regions, &columns, &count, &status), TALVO_OK);
    const int64_t *indices = nullptr, *offsets = nullptr;
    EXPECT_EQ(talvo_regions_markers(regions, &indices, &offsets, &status), TALVO_OK);
    const auto chromosome = texts(column_named(columns, count, "chromosome"));
    const auto name = texts(column_named(columns, count, "name"));
    const talvo_column &reasons = column_named(columns, count, "reason");
    const auto reason = texts(reasons);
    const talvo_column &start = column_named(columns, count, "start"), &end = column_named(columns, count, "end");
    const talvo_column &markers = column_named(columns, count, "markers");
    std::vector<RegionRow> rows;
    for (int64_t r = 0; r < talvo_regions_count(regions); ++r) {
        // Region r owns the indices from offsets[r] up to but not including offsets[r + 1], so
        // there is one more offset than regions. Offsets 0, 2, 2 mean two markers in the first
        // region and none in the second.
        RegionRow row{chromosome[r], name[r], reason[r], start.int64s[r], end.int64s[r],
                      std::vector<int64_t>(indices + offsets[r], indices + offsets[r + 1]),
                      reasons.missing != nullptr && reasons.missing[r] != 0};
        // The count shown in the table must agree with the span cut from the index list.
        EXPECT_EQ(markers.int64s[r], static_cast<int64_t>(row.markers.size()));
        rows.push_back(row);
    }
    return rows;
}

// "chr:start-end name markers ; ..." (bed_files.txt, windows.txt without name).
std::string regions_text(const std::vector<RegionRow> &rows, bool with_name) {
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        const RegionRow &row = rows[r];
        out += (r ? " ; " : "") + row.chromosome + ":" + std::to_string(row.start) + "-" + std::to_string(row.end);
        if (with_name) out += " " + row.name;
        // A region without markers is written as "-", so its last field is never blank.
        out += " " + (row.markers.empty() ? std::string("-") : joined(row.markers, ","));
    }
    return out;
}

// ---------------------------------------------------------------- compressed files

std::string compressed(const std::string &plain, const std::string &how) {
    if (how == "plain") return plain;
    // Twice the input plus 1024 bytes leaves room for headers and for data that does not shrink,
    // even an empty text, so one call can finish the stream.
    std::vector<char> out(plain.size() * 2 + 1024);
    if (how == "gzip") {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its
        // own.
        deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        // Taken before deflateEnd, which releases the stream's state.
        const size_t size = z.total_out;
        deflateEnd(&z);
        return std::string(out.data(), size);
    }
    if (how == "bzip2") {
        // Goes in as the buffer's capacity and comes back as the number of bytes written.
        unsigned size = static_cast<unsigned>(out.size());
        BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.data()),
                                 static_cast<unsigned>(plain.size()), 9, 0, 0);
        return std::string(out.data(), size);
    }
    // Any other name ends up here and gives an .xz stream. The size is liblzma's write position,
    // so it must start at 0 and ends as the length.
    size_t size = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(plain.data()),
                            plain.size(), reinterpret_cast<uint8_t *>(out.data()), &size, out.size());
    return std::string(out.data(), size);
}

// ---------------------------------------------------------------- the cases

TEST(SharedCases, ChromosomeKeys) {
    for (const Case &c : read_cases("chromosome_keys.txt")) {
        char key[64];
        talvo_status status;
        ASSERT_EQ(talvo_chromosome_key(c.inputs[0].c_str(), key, sizeof key, &status), TALVO_OK) << c.where();
        EXPECT_EQ(std::string(key), unescape(c.outcome)) << c.where() << ": key of '" << c.inputs[0] << "'";
    }
}

TEST(SharedCases, RegionTables) {
    const auto cases = read_cases("regions.txt");
    // The fileset is built once, from the directives of the first case, so a markers directive
    // further down the table has no effect here.
    MarkersFileset fileset(cases.front().directives.at("markers"));
    for (const Case &c : cases)
        for (bool r : {false, true}) {
            ASSERT_EQ(c.inputs.size(), 4u) << c.where();
            const Cell chromosome(c.inputs[0]), start(c.inputs[1]), end(c.inputs[2]);
            // A "-" passes no name column at all, while "NA" passes a column whose single name is
            // missing; these are different inputs to the library.
            std::unique_ptr<Cell> name(c.inputs[3] == "-" ? nullptr : new Cell(c.inputs[3]));
            const talvo_host host = host_of(r);
            // Starts null because the free at the end of the loop body runs after failed calls as
            // well.
            talvo_regions *regions = nullptr;
            talvo_status status;
            const int rc = talvo_regions_from_columns(fileset.source, &chromosome.column, &start.column,
                                                      &end.column, name ? &name->column : nullptr, nullptr, &host,
                                                      &regions, &status);
            if (!expect_status(c, rc, status, r)) {
                const auto rows = rows_of(regions);
                ASSERT_EQ(rows.size(), 1u) << c.where();
                // The outcome reads markers, name and, for some cases, a part of the reason,
                // separated by bars.
                const auto want = split(c.outcome, " | ");
                const std::string markers = rows[0].markers.empty() ? "-" : joined(rows[0].markers, " ");
                EXPECT_EQ(markers, want[0]) << c.where();
                EXPECT_EQ(rows[0].name, unescape(want[1])) << c.where();
                // A third part requires a reason containing it; without one the reason cell has to
                // be flagged missing, not merely empty.
                if (want.size() > 2) EXPECT_NE(rows[0].reason.find(want[2]), std::string::npos) << c.where() << ": " << rows[0].reason;
                else EXPECT_TRUE(rows[0].no_reason) << c.where() << ": " << rows[0].reason;
                if (want.size() > 2) EXPECT_FALSE(rows[0].no_reason) << c.where();
            }
            talvo_regions_free(regions);
        }
}

TEST(SharedCases, BedFiles) {
    const auto cases = read_cases("bed_files.txt");
    MarkersFileset fileset(cases.front().directives.at("markers"));
    for (const Case &c : cases) {
        // Unlike the markers, this directive is read for each case, so one table can run some
        // cases under several compressions and the rest as plain text.
        std::istringstream hows(c.directives.count("compressions") ? c.directives.at("compressions") : "plain");
        for (std::string how; hows >> how;) {
            // The name stays regions.bed for each compression, so the format has to be recognised
            // from the bytes and not from an extension.
            const std::string path = fileset.folder.path + "/regions.bed";
            write_file(path, compressed(c.inputs[0], how));
            talvo_regions *regions = nullptr;
            talvo_status status;
            // No host is passed, and the messages are then expected in the Python dialect.
            const int rc = talvo_regions_from_bed(fileset.source, path.c_str(), nullptr, &regions, &status);
            SCOPED_TRACE(how);
            if (!expect_status(c, rc, status, false)) {
                EXPECT_EQ(regions_text(rows_of(regions), true), unescape(c.outcome)) << c.where() << " " << how;
            }
            talvo_regions_free(regions);
        }
    }
}

TEST(SharedCases, Windows) {
    const auto cases = read_cases("windows.txt");
    MarkersFileset fileset(cases.front().directives.at("markers"));
    for (const Case &c : cases)
        for (bool r : {false, true}) {
            std::istringstream in(c.inputs[0]);
            std::string unit, window, step;
            in >> unit >> window >> step;
            const double w = std::strtod(window.c_str(), nullptr);
            // A "-" makes the step equal to the window, so consecutive windows neither overlap nor
            // leave a gap.
            const double s = step == "-" ? w : std::strtod(step.c_str(), nullptr);
            const talvo_host host = host_of(r);
            talvo_regions *regions = nullptr;
            talvo_status status;
            const int rc = talvo_regions_windows(fileset.source, w, s, unit == "bp" ? TALVO_UNIT_BP : TALVO_UNIT_MARKERS,
                                                 &host, &regions, &status);
            if (!expect_status(c, rc, status, r)) {
                const auto rows = rows_of(regions);
                EXPECT_EQ(regions_text(rows, false), c.outcome) << c.where();
                // Windows have no names in the table, so the name is checked against the region's
                // own bounds, such as "1:1-1000".
                for (const RegionRow &row : rows)
                    EXPECT_EQ(row.name, row.chromosome + ":" + std::to_string(row.start) + "-" + std::to_string(row.end));
            }
            talvo_regions_free(regions);
        }
}

// Options and a report with room for how each marker was used.
struct KernelCall {
    // Zeroed in the constructor, so a test sets only the options it is about.
    talvo_kernel_options options;
    talvo_kernel_report report;
    std::vector<uint8_t> use;
    KernelCall(int32_t kernel, int32_t codes, int64_t markers) : use(static_cast<size_t>(markers), 9) {
        std::memset(&options, 0, sizeof options);
        options.kernel = kernel;
        options.codes = codes;
        std::memset(&report, 0, sizeof report);
        // The report points into this object's own vector, so the vector must not be resized and
        // the object not copied while a call uses it.
        report.marker_use = use.data();
    }
    std::string used() const {
        std::vector<int64_t> k;
        for (size_t j = 0; j < use.size(); ++j)
            if (use[j] == TALVO_MARKER_USED) k.push_back(static_cast<int64_t>(j));
        // With markers 0 and 2 used this gives "used 0 2". With none it gives "used " including
        // the trailing space, and an outcome must match that exactly.
        return "used " + joined(k, " ");
    }
};

// Both layouts: the settled codes come back in the layout given.
TEST(SharedCases, MissingCalls) {
    for (const Case &c : read_cases("missing_calls.txt"))
        for (bool r : {false, true})
            for (int32_t layout : {TALVO_INDIVIDUAL_MAJOR, TALVO_MARKER_MAJOR}) {
                const Codes g(c.inputs[0]);
                const talvo_genotypes genotypes = g.genotypes(layout);
                KernelCall call(TALVO_KERNEL_IBS, TALVO_CODES_GENOTYPE, g.m);
                // Any operation other than mean or drop selects the error setting.
                call.options.missing = c.operation == "mean" ? TALVO_MISSING_MEAN
                                       : c.operation == "drop" ? TALVO_MISSING_DROP : TALVO_MISSING_ERROR;
                // The -99 filler makes a settled code that was not written stand out in the
                // compared text.
                std::vector<int32_t> codes(static_cast<size_t>(g.n * g.m), -99);
                const talvo_host host = host_of(r);
                talvo_status status;
                const int rc = talvo_settle_codes(&genotypes, &call.options, codes.data(), &call.report, &host, &status);
                if (expect_status(c, rc, status, r)) continue;
                // The width is the number of markers used, not g.m: after a drop, the kept markers
                // are expected packed together, and in individual-major order this width is also
                // the step between rows.
                EXPECT_EQ(codes_text(codes.data(), g.n, call.report.markers_used, layout) + " | " + call.used(), c.outcome)
                    << c.where() << " layout " << layout;
            }
}

TEST(SharedCases, Weights) {
    for (const Case &c : read_cases("weights.txt"))
        for (bool r : {false, true}) {
            const Codes g(c.inputs[0]);
            const talvo_genotypes genotypes = g.genotypes();
            KernelCall call(TALVO_KERNEL_WEIGHTED_IBS, TALVO_CODES_ANY, g.m);
            std::vector<double> weights;
            if (c.operation == "supplied") {
                std::istringstream in(c.inputs[1]);
                for (std::string w; in >> w;) weights.push_back(std::strtod(w.c_str(), nullptr));
                // Set only after the last push_back, since growing the vector may move its storage
                // and leave the pointer dangling.
                call.options.weights = weights.data();
            } else {
                call.options.underivable =
                    c.inputs[1] == "leave_out" ? TALVO_UNDERIVABLE_LEAVE_OUT : TALVO_UNDERIVABLE_ERROR;
            }
            // Only room for the result: this test looks at the status and at which markers were
            // used, not at the kernel's values.
            std::vector<double> kernel(static_cast<size_t>(g.n * g.n));
            const talvo_host host = host_of(r);
            talvo_status status;
            const int rc = talvo_kernel_codes(&genotypes, &call.options, kernel.data(), &call.report, &host, &status);
            if (expect_status(c, rc, status, r)) continue;
            EXPECT_EQ(c.operation == "supplied" ? "ok" : call.used(), c.outcome) << c.where();
        }
}

TEST(SharedCases, Filesets) {
    for (const Case &c : read_cases("filesets.txt")) {
        // A new folder for each case, so a file meant to be absent is not found left over from the
        // case before.
        talvo_test::TempFolder folder;
        const std::string prefix = folder.path + "/set";
        ASSERT_EQ(c.inputs.size(), 3u) << c.where();
        write_fileset(prefix, c.inputs[0], c.inputs[1], c.inputs[2]);
        talvo_source *source = nullptr;
        talvo_status status;
        const int rc = talvo_open_plink(prefix.c_str(), nullptr, &source, &status);
        // The prefix is passed on because expected messages may name the fileset, whose path
        // changes with each temporary folder.
        if (!expect_status(c, rc, status, false, prefix)) {
            std::ostringstream got;
            got << "ok " << talvo_source_individuals(source) << " " << talvo_source_markers(source);
            EXPECT_EQ(got.str(), c.outcome) << c.where();
        }
        talvo_source_close(source);
    }
}

}  // namespace
