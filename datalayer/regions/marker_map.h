// A source's markers grouped by chromosome (by chromosome_key), each group in
// position order with ties in file order, chromosomes in the order of their
// first marker in the file: what finding a region's markers and cutting
// windows need.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tables/columns.h"

namespace talvo {
namespace data {

struct ChromosomeMarkers {
    std::string key;
    std::string label;               // as the file writes it (its first marker by position)
    std::vector<int64_t> index;      // marker indices, by position
    std::vector<int64_t> position;   // their positions, ascending
};

class MarkerMap {
public:
    MarkerMap(const ColumnStore &chromosome, const ColumnStore &position);

    const std::vector<ChromosomeMarkers> &chromosomes() const { return chromosomes_; }
    // The chromosome of that key, or nullptr.
    const ChromosomeMarkers *find(const std::string &key) const;
    // The distinct chromosome labels, in file order (for messages).
    const std::vector<std::string> &labels() const { return labels_; }

    // Ranks [*first, *last) of the markers of c whose positions lie in [start, end].
    static void span(const ChromosomeMarkers &c, int64_t start, int64_t end, size_t *first,
                     size_t *last);
    // The marker indices of ranks [first, last) of c, in file order.
    static std::vector<int64_t> in_file_order(const ChromosomeMarkers &c, size_t first, size_t last);

private:
    std::vector<ChromosomeMarkers> chromosomes_;
    std::unordered_map<std::string, size_t> by_key_;
    std::vector<std::string> labels_;
};

}  // namespace data
}  // namespace talvo
