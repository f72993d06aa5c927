// Regions from a caller's table, arriving as columns: the package converts
// its types, every rule about the values is here.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "messages/data_error.h"
#include "messages/text.h"
#include "regions/regions.h"
#include "tables/column_input.h"
#include "tables/numbers.h"

namespace talvo {
namespace data {
namespace {

// Fifteen significant digits show 0.1 as "0.1", without the digits of its binary rounding.
std::string double_words(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Whole-number doubles beyond the int64 range are kept at its limit.
int64_t saturated(double v) {
    // As a double this literal is 2^63, one more than int64 can hold, so >= is needed: casting a
    // double outside the range is undefined.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Turns single cells into checked values, and any bad cell into an error that says where it is. It
// keeps the pointer and the reference it is given, so both must outlive it.
class Rows {
public:
    // `table`: the caller's name for the table, which stands for its row.
    Rows(const char *table, const Dialect &dialect) : table_(table), dialect_(dialect) {}
    [[noreturn]] void refuse(int64_t row, const std::string &what) const {
        // A table with a name of its own is reported by that name alone, without a row number.
        // Otherwise the row, counted from 0 here, goes through the dialect for the message.
        if (table_ != nullptr) fail(TALVO_VALUE, "%s: %s", table_, what.c_str());
        fail(TALVO_VALUE, "%s row %lld: %s", dialect_.argument("regions").c_str(),
             static_cast<long long>(dialect_.position(row)), what.c_str());
    }

    std::string chromosome(const ColumnInput &c, int64_t row) const {
        if (c.missing(row)) refuse(row, "the chromosome is missing");
        std::string label;
        if (c.kind() == TALVO_COLUMN_INT64) label = std::to_string(c.int64_at(row));
        else if (c.kind() == TALVO_COLUMN_DOUBLE) {
            const double v = c.double_at(row);
            if (std::isnan(v)) refuse(row, "the chromosome is missing");
            // A column of doubles thus gives 22.0 the label "22", the same as text would. The
            // bound of 1e15 keeps the cast in range; 1.5 or an infinite value is kept as its text
            // and becomes an ordinary label.
            label = std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e15
                        ? std::to_string(static_cast<long long>(v)) : double_words(v);
        } else {
            label = std::string(c.text_at(row));
            // Checked before the label is stored, so the message shows it escaped.
            if (first_invalid_utf8(label) != std::string::npos)
                refuse(row, "the chromosome '" + escaped(label) + "' is not UTF-8 text");
        }
        // Also catches the empty label. A label with other characters is returned with its outer
        // spaces, which chromosome_key takes off when it is looked up.
        if (label.find_first_not_of(" \t\r\n") == std::string::npos) refuse(row, "the chromosome is missing");
        return label;
    }

    // A start or end; *text gets its text when it came as text.
    int64_t bound(const ColumnInput &c, int64_t row, const char *what, std::string *text) const {
        if (c.missing(row)) refuse(row, say("the %s is missing", what));
        if (c.kind() == TALVO_COLUMN_INT64) return c.int64_at(row);
        if (c.kind() == TALVO_COLUMN_DOUBLE) {
            const double v = c.double_at(row);
            if (std::isnan(v)) refuse(row, say("the %s is missing", what));
            // An infinite value is refused, but a finite whole number of any size passes: 1e19 is
            // kept at the int64 limit by saturated.
            if (!std::isfinite(v) || std::trunc(v) != v)
                refuse(row, say("%s must be a whole number, not %s", what, double_words(v).c_str()));
            return saturated(v);
        }
        const std::string_view t = c.text_at(row);
        int64_t v = 0;
        // *text stays empty for an ordinary number, and then the name is made from the number
        // itself.
        if (!parse_plain_integer(t, true, &v))
            refuse(row, say("%s must be a whole number written in plain digits, not '%s'", what,
                            escaped(t).c_str()));
        // The name says what was given where the value was kept at a limit.
        if (v == std::numeric_limits<int64_t>::max() || v == std::numeric_limits<int64_t>::min())
            *text = std::string(t);
        return v;
    }

private:
    const char *table_;
    const Dialect &dialect_;
};

}  // namespace

// Checks the shape of the whole table first, then the rows from the top, so the error names the
// first bad row. Within a row the order is chromosome, start, end, their order, name. A refusal
// throws, so no partial list is returned.
std::vector<RegionSpan> spans_from_columns(const talvo_column *chromosome, const talvo_column *start,
                                           const talvo_column *end, const talvo_column *name,
                                           const char *table, const Dialect &dialect) {
    const std::string called = table != nullptr ? std::string(table) : dialect.argument("regions");
    const unsigned any = ColumnInput::kInt64 | ColumnInput::kDouble | ColumnInput::kText;
    const ColumnInput c(chromosome, "the chromosome column", any), s(start, "the start column", any),
        e(end, "the end column", any);
    // Without a name column the spans keep an empty name, which Regions::add replaces by the
    // default one.
    std::unique_ptr<ColumnInput> n;
    if (name != nullptr) n.reset(new ColumnInput(name, "the name column", ColumnInput::kText));
    const int64_t rows = c.length();
    // One row number reads all the columns below, so their lengths must agree.
    if (s.length() != rows || e.length() != rows || (n && n->length() != rows))
        fail(TALVO_VALUE, "the columns of %s have different lengths", called.c_str());
    if (rows == 0) fail(TALVO_VALUE, "%s has no rows: there is nothing to scan", called.c_str());
    const Rows check(table, dialect);
    std::vector<RegionSpan> spans(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r) {
        RegionSpan &span = spans[static_cast<size_t>(r)];
        span.chromosome = check.chromosome(c, r);
        span.start = check.bound(s, r, "start", &span.start_text);
        span.end = check.bound(e, r, "end", &span.end_text);
        // Compares the values as kept, after any limit was applied; start = end is one position
        // and passes. The message prefers the text as given over a value kept at a limit. The
        // to_string temporaries live until the whole call is done, so their c_str pointers hold
        // while say reads them.
        if (span.end < span.start)
            check.refuse(r, say("end %s is before start %s (positions are 1-based and inclusive: a region "
                                "of one position has start = end)",
                                span.end_text.empty() ? std::to_string(span.end).c_str() : span.end_text.c_str(),
                                span.start_text.empty() ? std::to_string(span.start).c_str() : span.start_text.c_str()));
        // A missing name is no error: the span keeps "" and gets the default name, as it does for
        // an empty text.
        if (n && !n->missing(r)) {
            span.name = std::string(n->text_at(r));
            if (first_invalid_utf8(span.name) != std::string::npos)
                check.refuse(r, "the name '" + escaped(span.name) + "' is not UTF-8 text");
        }
    }
    return spans;
}

}  // namespace data
}  // namespace talvo
