// Region tables from fuzzed columns through talvo_regions_from_columns:
// chromosome, start and end each as integers, doubles or text, a name
// column or none, missing cells, in either dialect. A reference written
// here from the rules of talvo_data.h decides the outcome: the regions
// (bounds, default names, markers found by brute force) or the row refused,
// named in the message in the dialect's counting.
//
// Input: 2 bytes of settings, then the cells row by row.
//   byte 0  bits 0-1, 2-3, 4-5: the kinds of chromosome, start, end (int64,
//           double, text; 3 is text too); bit 6: a name column; bit 7: R
//   byte 1  rows (0 to 15); bit 4: missing masks; bit 5: text by pointers
//           instead of one buffer; bit 6: columns of other lengths
// Each cell: a byte choosing a usual value or raw bytes to follow.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marker_set.h"
#include "reader_checks.h"

namespace talvo_fuzz {
namespace {

const char* const kLabels[] = {"1", "01", "chr1", "CHR2", " 2 ", "X", "chrX", "23", "MT", "M",
                               "22", "Chr22", "01p", "7", "", " ", "chrUn_gl1", "\xff", "y", "3"};
const int64_t kWholes[] = {0, 1, 5, 10, 50, 99, 100, 150, 199, 200, 300, 400, 1000, -1, INT64_MAX, INT64_MIN,
                           2147483647, 2147483648LL};
const char* const kTexts[] = {"100", "0", "-5", "+5", "1_000", "1e5", "100.0", "", " 100", "200", "99999999999999999999",
                              "-99999999999999999999", "9223372036854775807", "-9223372036854775808", "150", "00100"};

struct Column {
    int32_t kind = TALVO_COLUMN_TEXT;
    std::vector<int64_t> ints;
    std::vector<double> doubles;
    std::vector<std::string> texts;
    std::vector<uint8_t> missing;
    std::string buffer;
    std::vector<const char*> pointers;
    talvo_column view{};

    void add(Bytes& in, bool label, bool masks) {
        const uint8_t pick = in.byte();
        missing.push_back(masks && (pick & 0x80) ? 1 : 0);
        const uint8_t which = pick & 0x7f;
        if (kind == TALVO_COLUMN_INT64) {
            ints.push_back(which < 64 ? (label ? which % 30 : kWholes[which % 18]) : static_cast<int64_t>(in.bits(8)));
        } else if (kind == TALVO_COLUMN_DOUBLE) {
            double v;
            if (which < 32) v = static_cast<double>(label ? which % 30 : kWholes[which % 18]);
            else if (which < 40) v = (which & 1 ? 0.5 : 1e300) * (which & 2 ? -1 : 1);
            else if (which < 44) v = which & 1 ? NAN : INFINITY;
            else if (which < 48) v = which & 1 ? 9.3e18 : 1e15;
            else {
                const uint64_t bits = in.bits(8);
                std::memcpy(&v, &bits, sizeof v);
            }
            doubles.push_back(v);
        } else {
            texts.push_back(which < 64 ? (label ? kLabels[which % 20] : kTexts[which % 16]) : in.text(in.byte() % 24));
        }
    }

    const talvo_column* finish(bool by_pointers, bool masks) {
        view.kind = kind;
        view.length = static_cast<int64_t>(missing.size());
        view.int64s = ints.data();
        view.doubles = doubles.data();
        if (kind == TALVO_COLUMN_TEXT) {
            // A cell with a NUL cannot be a C string: it ends there.
            for (std::string& t : texts) t = t.substr(0, t.find('\0'));
            for (const std::string& t : texts) buffer += t + std::string(1, '\0');
            for (const std::string& t : texts) pointers.push_back(t.c_str());
            if (by_pointers) view.strings = pointers.data();
            view.text = buffer.data();
            view.text_bytes = static_cast<int64_t>(buffer.size());
        }
        view.missing = masks ? missing.data() : nullptr;
        return &view;
    }
};

std::string label_of(const Column& c, size_t r) {
    if (c.kind == TALVO_COLUMN_INT64) return std::to_string(c.ints[r]);
    if (c.kind == TALVO_COLUMN_DOUBLE) {
        const double v = c.doubles[r];
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", v);
        return buf;
    }
    return c.texts[r];
}

// The rules of talvo_regions_from_columns, row by row: false at a refusal.
struct Bound {
    bool ok = false;
    int64_t value = 0;
    std::string text;  // as given, where the value was kept at a limit
};

Bound bound_of(const Column& c, size_t r, bool masks) {
    Bound b;
    if (masks && c.missing[r]) return b;
    if (c.kind == TALVO_COLUMN_INT64) {
        b.value = c.ints[r];
    } else if (c.kind == TALVO_COLUMN_DOUBLE) {
        const double v = c.doubles[r];
        if (!std::isfinite(v) || std::trunc(v) != v) return b;
        b.value = v >= 0x1p63 ? INT64_MAX : v <= -0x1p63 ? INT64_MIN : static_cast<int64_t>(v);
    } else {
        if (!reference_plain_integer(c.texts[r], true, &b.value)) return b;
        if (b.value == INT64_MAX || b.value == INT64_MIN) b.text = c.texts[r];
    }
    b.ok = true;
    return b;
}

}  // namespace
}  // namespace talvo_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvo_fuzz;
    if (size > 4096) return 0;
    Bytes in(data, size);
    const uint8_t kinds = in.byte(), shape = in.byte();
    const bool named = kinds & 0x40, r_dialect = kinds & 0x80, masks = shape & 0x10, pointers = shape & 0x20;
    const size_t rows = shape & 15;
    Column chromosome, start, end, name;
    chromosome.kind = std::min(kinds & 3, 2);
    start.kind = std::min((kinds >> 2) & 3, 2);
    end.kind = std::min((kinds >> 4) & 3, 2);
    for (size_t r = 0; r < rows; ++r) {
        chromosome.add(in, true, masks);
        start.add(in, false, masks);
        end.add(in, false, masks);
        if (named) name.add(in, true, masks);
    }
    if ((shape & 0x40) && rows > 0) end.add(in, false, masks);  // one cell too many
    const talvo_column* c = chromosome.finish(pointers, masks);
    const talvo_column* s = start.finish(pointers, masks);
    const talvo_column* e = end.finish(pointers, masks);
    const talvo_column* n = named ? name.finish(pointers, masks) : nullptr;

    const talvo_host host = {r_dialect ? TALVO_DIALECT_R : TALVO_DIALECT_PYTHON, 1, nullptr, nullptr, nullptr};
    talvo_regions* regions = nullptr;
    talvo_status status;
    const int rc = talvo_regions_from_columns(MarkerSet::get().source, c, s, e, n, nullptr, &host, &regions, &status);

    const std::string argument = r_dialect ? "'regions'" : "regions";
    if ((shape & 0x40) && rows > 0) {
        READER_CHECK(rc == TALVO_VALUE, "columns of other lengths");
        check_refusal(rc, status, "have different lengths", "columns");
        return 0;
    }
    if (rows == 0) {
        READER_CHECK(rc == TALVO_VALUE, "no rows");
        check_refusal(rc, status, argument + " has no rows", "no rows");
        return 0;
    }
    std::vector<ExpectedRegion> want;
    for (size_t r = 0; r < rows; ++r) {
        const std::string row = argument + " row " + std::to_string(r + (r_dialect ? 1 : 0)) + ":";
        const std::string label = label_of(chromosome, r);
        const bool no_chromosome = (masks && chromosome.missing[r]) ||
                                   (chromosome.kind == TALVO_COLUMN_DOUBLE && std::isnan(chromosome.doubles[r])) ||
                                   label.find_first_not_of(" \t\r\n") == std::string::npos;
        const Bound a = bound_of(start, r, masks), b = bound_of(end, r, masks);
        const bool bad_name = named && !(masks && name.missing[r]) && !valid_utf8(name.texts[r]);
        if (no_chromosome || !valid_utf8(label) || !a.ok || !b.ok || b.value < a.value || bad_name) {
            READER_CHECK(rc == TALVO_VALUE, "row " + std::to_string(r) + " refused as " + std::to_string(rc) + ": " +
                                               status.message);
            check_refusal(rc, status, row, "talvo_regions_from_columns");
            return 0;
        }
        std::string region_name = named && !(masks && name.missing[r]) ? name.texts[r] : "";
        if (region_name.empty())
            region_name = label + ":" + (a.text.empty() ? std::to_string(a.value) : a.text) + "-" +
                          (b.text.empty() ? std::to_string(b.value) : b.text);
        want.push_back(expected_region(label, a.value, b.value, region_name));
    }
    READER_CHECK(rc == TALVO_OK, std::string("a table the reference reads was refused: ") + status.message);
    check_regions(regions, want, "columns");
    talvo_regions_free(regions);
    return 0;
}
