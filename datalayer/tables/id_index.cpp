/*
 * Maps ids to rows in one pass over the column, which must outlive the index.
 */
#include "tables/id_index.h"

namespace talvo {
namespace data {

IdIndex::IdIndex(const ColumnStore &ids) {
    rows_.reserve(static_cast<size_t>(ids.length()));
    for (int64_t r = 0; r < ids.length(); ++r) {
        auto placed = rows_.emplace(ids.text_at(r), r);
        // Ids a, b, a leave a at -2 and b at 1.
        if (!placed.second) placed.first->second = kRepeated;
    }
}

int64_t IdIndex::find(std::string_view id) const {
    const auto at = rows_.find(id);
    return at == rows_.end() ? kUnknown : at->second;
}

}  // namespace data
}  // namespace talvo
