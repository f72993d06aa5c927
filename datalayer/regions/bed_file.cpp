// Regions from a BED file, plain or compressed: chromosome, start, end
// (0-based, half-open), an optional name; header, track, browser and comment
// lines skipped.
#include <string>
#include <vector>

#include "messages/data_error.h"
#include "messages/text.h"
#include "regions/compressed_input.h"
#include "regions/regions.h"
#include "tables/lines.h"
#include "tables/numbers.h"

namespace talvo {
namespace data {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Blank, a comment (#), a track or browser line, each maybe indented.
bool holds_no_region(std::string_view line) {
    size_t k = 0;
    while (k < line.size() && space(line[k])) ++k;
    const std::string_view rest = line.substr(k);
    if (rest.empty() || rest[0] == '#') return true;
    for (std::string_view word : {std::string_view("track"), std::string_view("browser")})
        if (rest.substr(0, word.size()) == word && (rest.size() == word.size() || !word_char(rest[word.size()])))
            return true;
    return false;
}

// A line with tabs is split at them (a name may hold spaces), any other at
// runs of white space.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    if (line.find('\t') != std::string_view::npos) {
        size_t begin = 0;
        for (;;) {
            const size_t tab = line.find('\t', begin);
            fields.push_back(line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin));
            if (tab == std::string_view::npos) break;
            begin = tab + 1;
        }
        while (fields.size() > 3 && fields.back().empty()) fields.pop_back();  // trailing tabs
        return fields;
    }
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && space(line[k])) ++k;
        const size_t begin = k;
        while (k < line.size() && !space(line[k])) ++k;
        if (k > begin) fields.push_back(line.substr(begin, k - begin));
    }
    return fields;
}

class BedReader {
public:
    explicit BedReader(const std::string &path) : path_(path), shown_(escaped(path)) {}

    std::vector<RegionSpan> read(Poll &poll) {
        auto in = open_decompressed(path_, "the BED file");
        for_each_line([&](char *buf, int64_t size) { return in->read(reinterpret_cast<unsigned char *>(buf), size); },
                      [&](std::string_view text) { line(text); }, poll);
        if (spans_.empty()) fail(TALVO_FORMAT, "the BED file %s has no regions", shown_.c_str());
        return std::move(spans_);
    }

private:
    [[noreturn]] void refuse(const std::string &what) const {
        fail(TALVO_FORMAT, "%s, line %lld: %s", shown_.c_str(), number_, what.c_str());
    }

    int64_t coordinate(std::string_view text, int column, const char *what) const {
        int64_t v = 0;
        if (!parse_plain_integer(text, false, &v))
            refuse(say("the %s (column %d) must be a whole number of at least 0, not \"%s\"", what, column,
                       escaped(text).c_str()));
        return v;
    }

    void line(std::string_view text) {
        ++number_;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (holds_no_region(text)) return;
        // Tabs and the white space a line may be split at are fine; any other
        // control character is refused (a NUL would also cut the text cell it
        // lands in, so that the regions' columns no longer line up).
        for (const char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && !space(c)) || u == 0x7f)
                refuse(say("a control character (byte %02x); a BED file is text", u));
        }
        const size_t bad = first_invalid_utf8(text);
        if (bad != std::string_view::npos)
            refuse(say("the line is not UTF-8 text (byte %02x in \"%s\")", static_cast<unsigned char>(text[bad]),
                       escaped(text.substr(0, 80)).c_str()));
        const std::vector<std::string_view> f = fields_of(text);
        if (f.size() < 3)
            refuse(say("a BED line needs at least chromosome, start and end; it has %s",
                       count(static_cast<int64_t>(f.size()), "field").c_str()));
        if (f[0].empty()) refuse("the chromosome (column 1) is empty");
        const int64_t start = coordinate(f[1], 2, "start"), end = coordinate(f[2], 3, "end");
        if (end <= start)
            refuse(say("end %s is not after start %s, so the interval covers no position (BED start s and "
                       "end e cover positions s+1 to e)",
                       std::string(f[2]).c_str(), std::string(f[1]).c_str()));
        RegionSpan s;
        s.chromosome = std::string(f[0]);
        s.start = start + 1;  // end > start, so start < INT64_MAX
        s.end = end;
        if (end == INT64_MAX) s.end_text = std::string(f[2]);  // kept at the limit: name it as given
        if (f.size() > 3 && f[3] != "." && !f[3].empty()) s.name = std::string(f[3]);
        spans_.push_back(std::move(s));
    }

    std::string path_, shown_;
    std::vector<RegionSpan> spans_;
    long long number_ = 0;
};

}  // namespace

std::vector<RegionSpan> spans_from_bed(const std::string &path, Poll &poll) { return BedReader(path).read(poll); }

}  // namespace data
}  // namespace talvo
