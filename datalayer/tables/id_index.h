// Ids to rows: one lookup for both packages. An id the table holds more
// than once finds no single row, and says so.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "tables/columns.h"

namespace talvo {
namespace data {

class IdIndex {
public:
    explicit IdIndex(const ColumnStore &ids);
    // The row of id; kUnknown when the table lacks it, kRepeated when it holds
    // it more than once.
    static constexpr int64_t kUnknown = -1, kRepeated = -2;
    int64_t find(std::string_view id) const;

private:
    std::unordered_map<std::string_view, int64_t> rows_;  // views into the column's text
};

}  // namespace data
}  // namespace talvo
