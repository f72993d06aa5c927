// Regions resolved against a source's markers: each with its chromosome (as
// given), start and end (1-based, inclusive), name, and the indices of its
// markers in file order; a region without markers says why. They come from
// columns (a caller's table), a BED file, or windows cut along each
// chromosome.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "messages/dialect.h"
#include "sources/source.h"
#include "system/poll.h"
#include "tables/columns.h"

namespace talvo {
namespace data {

struct RegionSpan {
    std::string chromosome;
    int64_t start = 0, end = 0;
    std::string name;  // "" for the default name
    std::string start_text, end_text;  // as given, for the default name ("" for the numbers)
};

class Regions {
public:
    int64_t count() const { return static_cast<int64_t>(rows_.size()); }
    const Table &table() const { return table_; }
    const std::vector<int64_t> &indices() const { return indices_; }
    const std::vector<int64_t> &offsets() const { return offsets_; }

    // A region and its markers (file order); empty regions get their reason.
    void add(const RegionSpan &span, const std::vector<int64_t> &markers, int32_t empty, const std::string &reason);
    void finish();

private:
    std::vector<RegionSpan> rows_;
    std::vector<int64_t> indices_, offsets_{0};
    std::vector<int32_t> empty_;
    std::vector<std::string> reasons_;
    Table table_;
};

// The regions of each span, resolved against the source's markers.
Regions resolve(const Source &source, const std::vector<RegionSpan> &spans, Poll &poll);

// Spans from a caller's columns (talvo_regions_from_columns); `table`: what
// messages call the table (nullptr: the regions argument, rows by number).
std::vector<RegionSpan> spans_from_columns(const talvo_column *chromosome, const talvo_column *start,
                                           const talvo_column *end, const talvo_column *name,
                                           const char *table, const Dialect &dialect);

// Spans from a BED file (talvo_regions_from_bed).
std::vector<RegionSpan> spans_from_bed(const std::string &path, Poll &poll);

// Sliding windows (talvo_regions_windows).
Regions windows(const Source &source, double window, double step, int32_t unit, const Dialect &dialect, Poll &poll);

}  // namespace data
}  // namespace talvo
