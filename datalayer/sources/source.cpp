/*
 * Supplies what readers of different formats share, working only from the two tables a concrete
 * source provides. The id indexes and the marker map are built under once-flags on first use, so
 * the tables must be complete before the first lookup.
 */
#include "sources/source.h"

#include "messages/data_error.h"
#include "regions/marker_map.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

Source::~Source() = default;

const Table &Source::table(int32_t which) const {
    if (which == TALVO_TABLE_INDIVIDUALS) return individuals_table();
    if (which == TALVO_TABLE_MARKERS) return markers_table();
    fail(TALVO_VALUE, "unknown table %d: TALVO_TABLE_INDIVIDUALS (0) or TALVO_TABLE_MARKERS (1)",
         static_cast<int>(which));
}

const IdIndex &Source::ids(int32_t which) const {
    // Runs first because it throws for any value but 0 or 1, which keeps the array indexes below
    // in range.
    const Table &t = table(which);
    std::call_once(ids_once_[which], [&] {
        const ColumnStore *id = t.find("id");
        if (id == nullptr) fail(TALVO_VALUE, "this source's table has no id column");
        ids_[which].reset(new IdIndex(*id));
    });
    return *ids_[which];
}

const MarkerMap &Source::marker_map() const {
    std::call_once(map_once_, [&] {
        const Table &t = markers_table();
        map_.reset(new MarkerMap(*t.find("chromosome"), *t.find("position")));
    });
    return *map_;
}

std::string Source::marker_words(int64_t marker, bool r_dialect) const {
    const ColumnStore *id = markers_table().find("id");
    // Marker 11 reads "12" in the R dialect, which counts from 1, and "11" otherwise.
    std::string out = std::to_string(r_dialect ? marker + 1 : marker);
    if (id != nullptr) out += " '" + std::string(id->text_at(marker)) + "'";
    return out;
}

}  // namespace data
}  // namespace talvo
