/*
 * Looks up each span in the source's marker map and collects the outcome as one row per span, in
 * the order given, including spans that hold no marker. resolve passes the chromosome's key to
 * find, the bounds to span and the ranks to in_file_order, then hands the result to add. finish
 * builds the table from the collected rows, so it has to follow the last add.
 */
#include "regions/regions.h"

#include <algorithm>

#include "messages/data_error.h"
#include "messages/text.h"
#include "regions/chromosome_key.h"
#include "regions/marker_map.h"

namespace talvo {
namespace data {

// Gives "1:100-200" for chromosome "1". Bounds that came with a text are shown by it, so a number
// beyond int64 is named as the caller wrote it.
static std::string default_name(const RegionSpan &s) {
    return s.chromosome + ":" + (s.start_text.empty() ? std::to_string(s.start) : s.start_text) + "-" +
           (s.end_text.empty() ? std::to_string(s.end) : s.end_text);
}

void Regions::add(const RegionSpan &span, const std::vector<int64_t> &markers, int32_t empty,
                  const std::string &reason) {
    rows_.push_back(span);
    if (rows_.back().name.empty()) rows_.back().name = default_name(span);
    // The indices of all regions lie end to end, and offsets_ starts with a 0: region r has
    // indices_[offsets_[r]] up to, but without, indices_[offsets_[r + 1]]. Regions of 3, 0 and 2
    // markers give the offsets 0, 3, 3, 5.
    indices_.insert(indices_.end(), markers.begin(), markers.end());
    offsets_.push_back(static_cast<int64_t>(indices_.size()));
    empty_.push_back(empty);
    reasons_.push_back(reason);
}

void Regions::finish() {
    // Starts from a new table, so a second call does not double the columns. The numbers 0 to 6
    // used below follow the order in which the columns are added here.
    table_ = Table();
    table_.columns.emplace_back("chromosome", TALVO_COLUMN_TEXT);
    table_.columns.emplace_back("start", TALVO_COLUMN_INT64);
    table_.columns.emplace_back("end", TALVO_COLUMN_INT64);
    table_.columns.emplace_back("name", TALVO_COLUMN_TEXT);
    table_.columns.emplace_back("markers", TALVO_COLUMN_INT64);
    table_.columns.emplace_back("empty", TALVO_COLUMN_INT64);
    table_.columns.emplace_back("reason", TALVO_COLUMN_TEXT);
    for (auto &c : table_.columns) c.reserve(count());
    for (size_t r = 0; r < rows_.size(); ++r) {
        table_.columns[0].add_text(rows_[r].chromosome);
        table_.columns[1].add_int(rows_[r].start);
        table_.columns[2].add_int(rows_[r].end);
        table_.columns[3].add_text(rows_[r].name);
        table_.columns[4].add_int(offsets_[r + 1] - offsets_[r]);
        table_.columns[5].add_int(empty_[r]);
        // A region with markers has the code 0 and gets a missing reason, not an empty text.
        if (empty_[r]) table_.columns[6].add_text(reasons_[r]);
        else table_.columns[6].add_missing();
    }
    table_.rows = count();
    table_.finish();
}

static const char *noun_of(const Source &source) {
    // Both results are string literals, so the pointer stays good after the temporary string is
    // gone.
    return std::string(source.format()) == "plink" ? "fileset" : "file";
}

Regions resolve(const Source &source, const std::vector<RegionSpan> &spans, Poll &poll) {
    const MarkerMap &map = source.marker_map();
    Regions out;
    std::vector<int64_t> none;
    for (size_t r = 0; r < spans.size(); ++r) {
        // Polls at spans 0, 4096, 8192 and so on; the mask works because 4096 is a power of two.
        if ((r & 4095) == 0) poll();
        const RegionSpan &s = spans[r];
        const ChromosomeMarkers *c = map.find(chromosome_key(s.chromosome));
        if (c == nullptr) {
            std::vector<std::string> labels;
            // Lists the labels as the file spells them, not their keys, and escapes them for the
            // message. This is done only for a span whose chromosome was not found.
            for (const auto &l : map.labels()) labels.push_back("'" + escaped(l) + "'");
            out.add(s, none, TALVO_EMPTY_NO_CHROMOSOME,
                    say("the %s has no chromosome '%s' (it has %s)", noun_of(source), escaped(s.chromosome).c_str(),
                        labels.empty() ? "no markers" : listing(labels, 10).c_str()));
            continue;
        }
        size_t first, last;
        MarkerMap::span(*c, s.start, s.end, &first, &last);
        // The chromosome is there but none of its positions lies in the bounds. This has its own
        // code, apart from an unknown chromosome.
        if (first == last) {
            out.add(s, none, TALVO_EMPTY_NO_MARKER, say("no marker of the %s lies in it", noun_of(source)));
            continue;
        }
        out.add(s, MarkerMap::in_file_order(*c, first, last), 0, std::string());
    }
    out.finish();
    return out;
}

}  // namespace data
}  // namespace talvo
