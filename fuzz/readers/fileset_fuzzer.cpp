// PLINK filesets from fuzzed bytes through talvo_open_plink: the .fam and
// .bim as given, the .bed as given or sized to fit the tables. A reference
// reading of the tables written here from the rules of talvo_data.h decides
// what must be accepted: an accepted fileset's columns must equal it cell by
// cell (numbers bit for bit against strtod), a refused one must be refused
// at the reference's first bad line, with a message that names the file. An
// accepted fileset is then decoded (a selection, either allele counted) and
// its pairwise IBS kernel computed on 1 to 4 threads, maybe stopped at a
// block boundary, against the .bed format and the kernel's rule spelled out
// here; no thread may be left behind.
//
// Input: 8 bytes of settings, then FAM \0\0 BIM \0\0 BED.
//   byte 0  bit 0: BED as given (else 6c 1b 01 and the bytes the tables
//           need, cycled from BED); bit 1: count the minor allele; bit 2:
//           choose individuals; bit 3: choose markers; bits 4-5: threads - 1;
//           bit 6: stop the kernel at the poll byte 2 names; bit 7: R dialect
//   byte 1  which individuals and markers are chosen
//   byte 2  the poll at which the kernel is stopped (1-based)
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "reader_checks.h"
#include "talvo_data.h"

namespace talvo_fuzz {
namespace {

struct FieldRule {
    enum Kind { text, whole, sex, decimal, phenotype } kind;
};

struct Reference {
    bool ok = true;
    long long bad_line = 0;
    std::vector<std::vector<std::string>> rows;  // fields of each row
};

bool control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool field_ok(FieldRule::Kind kind, const std::string& f) {
    long long whole = 0;
    double number = 0;
    switch (kind) {
    case FieldRule::whole: return reference_whole(f, 0, 2147483647LL, &whole);
    case FieldRule::sex: return reference_whole(f, -2147483647LL, 2147483647LL, &whole);
    case FieldRule::decimal: return reference_decimal(f, &number);
    case FieldRule::phenotype: return f == "NA" || reference_decimal(f, &number);
    default: return true;
    }
}

// A .fam or .bim as talvo_data.h describes it: LF (or CR LF) ends a line,
// blank lines are skipped, six fields split at spaces and tabs, no other
// control character, UTF-8, each field of its kind.
Reference read_table(const std::string& text, const FieldRule::Kind (&kinds)[6]) {
    Reference r;
    long long number = 0;
    for (const std::string& line : lines_of(text)) {
        ++number;
        bool bad = !valid_utf8(line);
        for (char c : line) bad = bad || control(static_cast<unsigned char>(c));
        std::vector<std::string> fields;
        std::string field;
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (!field.empty()) fields.push_back(field);
        if (!bad && fields.empty()) continue;
        bad = bad || fields.size() != 6;
        for (size_t f = 0; !bad && f < 6; ++f) bad = !field_ok(kinds[f], fields[f]);
        if (bad) {
            r.ok = false;
            r.bad_line = number;
            return r;
        }
        r.rows.push_back(fields);
    }
    return r;
}

const FieldRule::Kind kFam[6] = {FieldRule::text, FieldRule::text, FieldRule::text,
                                 FieldRule::text, FieldRule::sex,  FieldRule::phenotype};
const FieldRule::Kind kBim[6] = {FieldRule::text,  FieldRule::text, FieldRule::decimal,
                                 FieldRule::whole, FieldRule::text, FieldRule::text};

void compare_table(const talvo_source* source, int32_t which, const Reference& ref, const FieldRule::Kind (&kinds)[6],
                   const char* context) {
    const talvo_column* columns = nullptr;
    int32_t count = 0;
    talvo_status status;
    READER_CHECK(talvo_source_table(source, which, &columns, &count, &status) == TALVO_OK, context);
    READER_CHECK(count == 6, context);
    const size_t rows = ref.rows.size();
    for (int32_t f = 0; f < 6; ++f) {
        const talvo_column& c = columns[f];
        READER_CHECK(c.length == static_cast<int64_t>(rows), context);
        std::vector<std::string> cells;
        if (kinds[f] == FieldRule::text) cells = text_cells(c, context);
        for (size_t r = 0; r < rows; ++r) {
            const std::string& want = ref.rows[r][static_cast<size_t>(f)];
            const std::string where = std::string(context) + " row " + std::to_string(r) + " field " +
                                      std::to_string(f) + " '" + want + "'";
            long long whole = 0;
            double number = 0;
            switch (kinds[f]) {
            case FieldRule::text: READER_CHECK(cells[r] == want, where + " read as '" + cells[r] + "'"); break;
            case FieldRule::whole:
            case FieldRule::sex:
                reference_whole(want, INT32_MIN, INT32_MAX, &whole);
                READER_CHECK(c.kind == TALVO_COLUMN_INT64 && c.int64s[r] == whole, where);
                break;
            case FieldRule::phenotype:
                if (want == "NA") {
                    READER_CHECK(c.missing != nullptr && c.missing[r] == 1, where);
                    break;
                }
                READER_CHECK(c.missing == nullptr || c.missing[r] == 0, where);
                [[fallthrough]];
            case FieldRule::decimal:
                reference_decimal(want, &number);
                READER_CHECK(c.kind == TALVO_COLUMN_DOUBLE && std::memcmp(&c.doubles[r], &number, sizeof number) == 0,
                             where + " read as " + std::to_string(c.doubles[r]));
                break;
            }
        }
    }
}

// Copies of allele 1 in the 2-bit call v, -1 for a missing call (the .bed
// format: 00 two copies of allele 1, 01 missing, 10 one copy, 11 none).
int allele1_copies(unsigned v) {
    switch (v) {
    case 0: return 2;
    case 2: return 1;
    case 3: return 0;
    default: return -1;
    }
}

int32_t stop_at_poll(void* context) {
    int* left = static_cast<int*>(context);
    return --*left == 0;
}

void decode_and_kernel(talvo_source* source, const std::string& bed, int64_t n, int64_t m, uint8_t flags,
                       uint8_t choice, uint8_t stop_poll) {
    if (n == 0 || m == 0 || n * m > 20000) return;
    std::vector<int64_t> individuals, markers;
    if (flags & 4) {
        for (int64_t i = n - 1; i >= 0; --i)
            if (((i * 7 + choice) & 3) != 0) individuals.push_back(i);
        if (individuals.empty()) individuals.push_back(choice % n);
    }
    if (flags & 8) {
        for (int64_t k = 0; k < m; ++k)
            if (((k * 5 + choice) & 1) != 0) markers.push_back(k);
        markers.push_back(choice % m);
        markers.push_back(choice % m);
    }
    talvo_selection selection = {individuals.empty() ? nullptr : individuals.data(),
                                 static_cast<int64_t>(individuals.size()),
                                 markers.empty() ? nullptr : markers.data(), static_cast<int64_t>(markers.size())};
    const int64_t sn = individuals.empty() ? n : static_cast<int64_t>(individuals.size());
    const int64_t sm = markers.empty() ? m : static_cast<int64_t>(markers.size());
    auto person = [&](int64_t r) { return individuals.empty() ? r : individuals[static_cast<size_t>(r)]; };
    auto marker = [&](int64_t j) { return markers.empty() ? j : markers[static_cast<size_t>(j)]; };
    const int64_t row_bytes = (n + 3) / 4;
    auto call = [&](int64_t r, int64_t j) {
        const int64_t i = person(r), k = marker(j);
        const unsigned char byte = static_cast<unsigned char>(bed[static_cast<size_t>(3 + k * row_bytes + i / 4)]);
        return allele1_copies((byte >> (2 * (i % 4))) & 3u);
    };

    // Decoding: the format's codes, allele 2 counted where it has fewer copies.
    const bool minor = flags & 2;
    std::vector<int32_t> codes(static_cast<size_t>(sn * sm));
    std::vector<uint8_t> mask(codes.size()), allele2(static_cast<size_t>(sm));
    const talvo_host host = {flags & 0x80 ? TALVO_DIALECT_R : TALVO_DIALECT_PYTHON, 1, nullptr, nullptr, nullptr};
    talvo_status status;
    int rc = talvo_decode(source, &selection, minor ? TALVO_COUNT_MINOR : TALVO_COUNT_A1, TALVO_INDIVIDUAL_MAJOR, -9,
                          codes.data(), mask.data(), allele2.data(), &host, &status);
    READER_CHECK(rc == TALVO_OK, status.message);
    for (int64_t j = 0; j < sm; ++j) {
        int64_t a1 = 0, calls = 0;
        for (int64_t r = 0; r < sn; ++r)
            if (call(r, j) >= 0) a1 += call(r, j), ++calls;
        const bool counts_allele2 = minor && 2 * calls - a1 < a1;
        READER_CHECK(allele2[static_cast<size_t>(j)] == counts_allele2, "counted allele of marker " + std::to_string(j));
        for (int64_t r = 0; r < sn; ++r) {
            const int c = call(r, j);
            const size_t at = static_cast<size_t>(r * sm + j);
            const int want = c < 0 ? -9 : counts_allele2 ? 2 - c : c;
            READER_CHECK(codes[at] == want && mask[at] == (c < 0),
                         "code of individual " + std::to_string(r) + " at marker " + std::to_string(j) + ": " +
                             std::to_string(codes[at]) + ", not " + std::to_string(want));
        }
    }

    // Pairwise IBS: (sum of 2 - |d| over the markers called in both) x 0.5 / M.
    std::vector<double> kernel(static_cast<size_t>(sn * sn), -1.0);
    talvo_kernel_options options;
    std::memset(&options, 0, sizeof options);
    options.kernel = TALVO_KERNEL_IBS;
    options.missing = TALVO_MISSING_PAIRWISE;
    options.count = minor ? TALVO_COUNT_MINOR : TALVO_COUNT_A1;
    int polls_left = stop_poll == 0 ? 1 : stop_poll;
    talvo_host threads = host;
    threads.threads = 1 + ((flags >> 4) & 3);
    if (flags & 0x40) {
        threads.interrupted = stop_at_poll;
        threads.context = &polls_left;
    }
    const int before = thread_count();
    rc = talvo_kernel_source(source, &selection, &options, kernel.data(), nullptr, &threads, &status);
    READER_CHECK(threads_back_to(before), "threads left behind");
    if (rc == TALVO_INTERRUPTED) {
        READER_CHECK((flags & 0x40) && std::strcmp(status.message, "interrupted") == 0, status.message);
        return;
    }
    READER_CHECK(rc == TALVO_OK, status.message);
    for (int64_t a = 0; a < sn; ++a)
        for (int64_t b = 0; b < sn; ++b) {
            int64_t terms = 0, both = 0, own = 0;
            for (int64_t j = 0; j < sm; ++j) {
                const int x = call(a, j), y = call(b, j);
                own += x >= 0;
                if (x < 0 || y < 0) continue;
                ++both;
                terms += 2 - (x > y ? x - y : y - x);
            }
            double want = a == b ? (own > 0 ? 1.0 : NAN) : both == 0 ? NAN : static_cast<double>(terms) * 0.5 / static_cast<double>(both);
            const double got = kernel[static_cast<size_t>(a * sn + b)];
            READER_CHECK(std::isnan(want) ? std::isnan(got) : std::memcmp(&got, &want, sizeof got) == 0,
                         "pairwise IBS of " + std::to_string(a) + ", " + std::to_string(b) + ": " + std::to_string(got) +
                             ", not " + std::to_string(want));
        }
}

}  // namespace
}  // namespace talvo_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo_fuzz;
    if (size > 1 << 16) return 0;
    Bytes in(data, size);
    const uint8_t flags = in.byte(), choice = in.byte(), stop_poll = in.byte();
    in.bits(5);
    const std::vector<std::string> files = pieces(in.rest(), 3);
    const Reference fam = read_table(files[0], kFam), bim = read_table(files[1], kBim);
    const int64_t n = static_cast<int64_t>(fam.rows.size()), m = static_cast<int64_t>(bim.rows.size());
    std::string bed = files[2];
    if (!(flags & 1)) {
        const std::string fill = bed.empty() ? std::string(1, static_cast<char>(0x1b)) : bed;
        const size_t need = static_cast<size_t>(m * ((n + 3) / 4));
        if (need > (1u << 20)) return 0;
        bed = std::string("\x6c\x1b\x01", 3);
        for (size_t k = 0; k < need; ++k) bed += fill[k % fill.size()];
    }
    const std::string prefix = scratch() + "/set";
    write_file(prefix + ".fam", files[0]);
    write_file(prefix + ".bim", files[1]);
    write_file(prefix + ".bed", bed);

    const talvo_host host = {flags & 0x80 ? TALVO_DIALECT_R : TALVO_DIALECT_PYTHON, 1, nullptr, nullptr, nullptr};
    talvo_source* source = nullptr;
    talvo_status status;
    const int rc = talvo_open_plink(prefix.c_str(), &host, &source, &status);

    // The reference's verdict: the .fam's first bad line, the .bim's, then the .bed.
    const int64_t row_bytes = (n + 3) / 4;
    const bool bed_ok = bed.size() >= 3 && static_cast<unsigned char>(bed[0]) == 0x6c &&
                        static_cast<unsigned char>(bed[1]) == 0x1b && bed[2] == 1 &&
                        static_cast<int64_t>(bed.size()) == 3 + m * row_bytes;
    if (!fam.ok || !bim.ok || !bed_ok) {
        const std::string names = !fam.ok   ? prefix + ".fam line " + std::to_string(fam.bad_line) + ":"
                                  : !bim.ok ? prefix + ".bim line " + std::to_string(bim.bad_line) + ":"
                                            : prefix + ".bed";
        READER_CHECK(rc == TALVO_FORMAT, std::string("refused as ") + std::to_string(rc) + ": " + status.message);
        check_refusal(rc, status, names, "talvo_open_plink");
        READER_CHECK(source == nullptr, "a refused open handed out a source");
        return 0;
    }
    READER_CHECK(rc == TALVO_OK, std::string("a fileset the reference reads was refused: ") + status.message);
    READER_CHECK(status.code == TALVO_OK && status.message[0] == '\0', status.message);
    READER_CHECK(talvo_source_individuals(source) == n && talvo_source_markers(source) == m, "counts");
    compare_table(source, TALVO_TABLE_INDIVIDUALS, fam, kFam, ".fam");
    compare_table(source, TALVO_TABLE_MARKERS, bim, kBim, ".bim");
    decode_and_kernel(source, bed, n, m, flags, choice, stop_poll);
    talvo_source_close(source);
    return 0;
}
