/*
 * Turns a file into typed columns in a single pass. Reader makes one column per field of the
 * format, for_each_line feeds it lines, and line splits and checks each one before store parses
 * its fields into the columns. The first bad line ends the read with an error, so no partial table
 * is returned. The split fields are views into the current line and are valid only until line
 * returns; the columns keep their own copies.
 */
#include "tables/text_table.h"

#include <cstring>
#include <string>
#include <string_view>

#include "messages/data_error.h"
#include "messages/text.h"
#include "tables/lines.h"
#include "tables/numbers.h"

namespace talvo {
namespace data {
namespace {

constexpr int64_t kMaxRows = 2147483647;
constexpr size_t kShown = 64;  // characters of a field quoted in a message

// Completes the "is not" message of store; text has no entry because store takes it as it is.
const char *requirement(FieldKind kind) {
    switch (kind) {
    case FieldKind::position: return "a whole number from 0 to 2147483647";
    case FieldKind::sex: return "a whole number (1 = male, 2 = female, 0 = unknown)";
    case FieldKind::number: return "a decimal number";
    case FieldKind::phenotype: return "a decimal number or NA (-9 = missing)";
    default: return "";
    }
}

// A field as quoted in a message: escaped, cut after kShown characters.
std::string shown(std::string_view field) {
    if (field.size() <= kShown) return escaped(field);
    // Steps back over UTF-8 continuation bytes so that no character is split: if one fills bytes
    // 63 and 64, the cut moves from 64 to 63 and drops it whole.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xc0) == 0x80) --cut;
    return escaped(field.substr(0, cut)) + "...";
}

// Serves one read only, since read moves the table out. It holds references to the file and the
// format, so both must outlive it.
class Reader {
public:
    Reader(const OpenFile &file, const TableFormat &format) : file_(file), format_(format) {
        for (const auto &f : format.fields) {
            const int32_t kind = f.kind == FieldKind::text ? TALVO_COLUMN_TEXT
                                 : f.kind == FieldKind::position || f.kind == FieldKind::sex
                                     ? TALVO_COLUMN_INT64
                                     : TALVO_COLUMN_DOUBLE;
            table_.columns.emplace_back(f.name, kind);
        }
        fields_.resize(format.fields.size());
    }

    Table read(Poll &poll) {
        int64_t offset = 0;
        for_each_line(
            [&](char *buf, int64_t size) {
                // pread-style reading leaves the position to the caller, so offset must advance by
                // what was really read, which may be less than size. A result of 0 ends the loop.
                const int64_t got = file_.read_some(buf, size, offset);
                offset += got;
                return got;
            },
            [&](std::string_view text) { line(text); }, poll);
        // The views may be made before the move, because moving the table leaves its column
        // buffers in place.
        table_.finish();
        return std::move(table_);
    }

private:
    [[noreturn]] void refuse(const std::string &what) const {
        fail(TALVO_FORMAT, "%s line %lld: %s", escaped(file_.path()).c_str(),
             static_cast<long long>(number_), what.c_str());
    }

    void line(std::string_view text) {
        // Blank lines count too, so that messages give the line's true place in the file.
        ++number_;
        // CR LF ends a line as LF does; a CR anywhere else is refused below.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const size_t wanted = fields_.size();
        // In a line of space, a, tab, b, c the first field is [1, 2), stored at the tab, and the
        // second starts at 3 and is stored after the loop, as no separator closes it.
        size_t count = 0, begin = 0;
        bool in_field = false, high = false;
        for (size_t k = 0; k < text.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            if (c == ' ' || c == '\t') {
                // Fields past the wanted number are counted but not stored: fields_ has no room
                // for them, yet the message below needs the full count.
                if (in_field && count <= wanted) fields_[count - 1] = text.substr(begin, k - begin);
                in_field = false;
                continue;
            }
            // A tab is below 0x20 as well, but was already taken as a separator.
            if (c < 0x20 || c == 0x7f) {
                if (c == '\r')
                    refuse(say("a carriage return (byte 0d) inside the line; a %s file's lines "
                               "end with LF or CR LF", format_.extension));
                refuse(say("control character (byte %02x); a %s file is text", c, format_.extension));
            }
            high |= c >= 0x80;
            if (!in_field) {
                in_field = true;
                begin = k;
                ++count;
            }
        }
        if (in_field && count <= wanted) fields_[count - 1] = text.substr(begin);
        if (count == 0) return;  // a blank line
        if (count != wanted)
            refuse(say("%zu field%s; a %s line has %zu: %s", count, count == 1 ? "" : "s",
                       format_.extension, wanted, format_.columns));
        // Bytes below 0x80 are valid UTF-8 by themselves, so a pure ASCII line skips this check.
        if (high)
            for (size_t f = 0; f < wanted; ++f) {
                const size_t bad = first_invalid_utf8(fields_[f]);
                if (bad != std::string_view::npos)
                    refuse(say("%s '%s' is not UTF-8 text (byte %02x); ids and names must be "
                               "UTF-8",
                               format_.fields[f].name, shown(fields_[f]).c_str(),
                               static_cast<unsigned char>(fields_[f][bad])));
            }
        if (table_.rows == kMaxRows)
            fail(TALVO_FORMAT, "%s has more than 2147483647 lines", escaped(file_.path()).c_str());
        // The field count is settled by now, so every column gains exactly one cell and all stay
        // as long as rows.
        for (size_t f = 0; f < wanted; ++f) store(f);
        ++table_.rows;
    }

    // A value that parses returns from inside the switch; a break means it did not, and leads to
    // the refusal at the end.
    void store(size_t f) {
        const std::string_view v = fields_[f];
        ColumnStore &column = table_.columns[f];
        const FieldKind kind = format_.fields[f].kind;
        int64_t whole = 0;
        double number = 0;
        switch (kind) {
        case FieldKind::text: column.add_text(v); return;
        case FieldKind::position:
            if (parse_whole(v, 0, 2147483647, &whole)) return column.add_int(whole);
            break;
        case FieldKind::sex:
            if (parse_whole(v, -2147483647, 2147483647, &whole)) return column.add_int(whole);
            break;
        case FieldKind::phenotype:
            // Only the exact text NA makes a missing cell; -9 is stored as the number -9.
            if (v == "NA") return column.add_missing();
            if (parse_decimal(v, &number)) return column.add_double(number);
            break;
        case FieldKind::number:
            if (parse_decimal(v, &number)) return column.add_double(number);
            break;
        }
        refuse(say("%s '%s' is not %s", format_.fields[f].name, shown(v).c_str(), requirement(kind)));
    }

    const OpenFile &file_;
    const TableFormat &format_;
    Table table_;
    std::vector<std::string_view> fields_;
    long long number_ = 0;
};

}  // namespace

Table read_text_table(const OpenFile &file, const TableFormat &format, Poll &poll) {
    return Reader(file, format).read(poll);
}

}  // namespace data
}  // namespace talvo
