/*
 * Groups markers by chromosome key in one pass over the file, then sorts each group by position in
 * a second. A query goes through find for the chromosome, span for a range of ranks by binary
 * search, and in_file_order to turn those ranks into marker indices.
 */
#include "regions/marker_map.h"

#include <algorithm>
#include <numeric>

#include "regions/chromosome_key.h"

namespace talvo {
namespace data {

// Both columns are read by the same row number, so position needs a value for each row of
// chromosome.
MarkerMap::MarkerMap(const ColumnStore &chromosome, const ColumnStore &position) {
    // One key per distinct label: a .bim has few chromosomes, many markers.
    std::unordered_map<std::string_view, size_t> group_of_label;
    // members[g] belongs to chromosomes_[g]; the two grow together.
    std::vector<std::vector<int64_t>> members;
    for (int64_t k = 0; k < chromosome.length(); ++k) {
        const std::string_view label = chromosome.text_at(k);
        auto found = group_of_label.find(label);
        if (found == group_of_label.end()) {
            // Spellings count apart here but may share a group: "chr1" and "1" are two labels with
            // the one key "1".
            labels_.emplace_back(label);
            const std::string key = chromosome_key(label);
            auto group = by_key_.find(key);
            size_t g;
            if (group == by_key_.end()) {
                g = chromosomes_.size();
                by_key_.emplace(key, g);
                chromosomes_.push_back(ChromosomeMarkers{key, std::string(), {}, {}});
                members.emplace_back();
            } else {
                g = group->second;
            }
            found = group_of_label.emplace(label, g).first;
        }
        members[found->second].push_back(k);
    }
    const std::vector<int64_t> &p = position.ints();
    for (size_t g = 0; g < chromosomes_.size(); ++g) {
        std::vector<int64_t> &index = members[g];
        // Rows were added in file order, so a stable sort keeps markers at equal positions in that
        // order.
        std::stable_sort(index.begin(), index.end(),
                         [&](int64_t a, int64_t b) { return p[static_cast<size_t>(a)] < p[static_cast<size_t>(b)]; });
        ChromosomeMarkers &c = chromosomes_[g];
        // front() exists because a group is made only when its first marker is met.
        c.label = std::string(chromosome.text_at(index.front()));
        c.position.reserve(index.size());
        for (int64_t k : index) c.position.push_back(p[static_cast<size_t>(k)]);
        c.index = std::move(index);
    }
}

const ChromosomeMarkers *MarkerMap::find(const std::string &key) const {
    const auto at = by_key_.find(key);
    return at == by_key_.end() ? nullptr : &chromosomes_[at->second];
}

// For positions 10, 20, 20, 30 and the range [20, 29], first is 1 and last is 3.
void MarkerMap::span(const ChromosomeMarkers &c, int64_t start, int64_t end, size_t *first,
                     size_t *last) {
    *first = static_cast<size_t>(std::lower_bound(c.position.begin(), c.position.end(), start) -
                                 c.position.begin());
    *last = static_cast<size_t>(std::upper_bound(c.position.begin(), c.position.end(), end) -
                                c.position.begin());
    // An end before the start can put last below first: with those positions, 25 to 5 gives 3 and
    // 0, which becomes the empty range 3, 3.
    if (*last < *first) *last = *first;
}

// Needs first <= last <= the size of c.index.
std::vector<int64_t> MarkerMap::in_file_order(const ChromosomeMarkers &c, size_t first, size_t last) {
    std::vector<int64_t> out(c.index.begin() + static_cast<std::ptrdiff_t>(first),
                             c.index.begin() + static_cast<std::ptrdiff_t>(last));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace data
}  // namespace talvo
