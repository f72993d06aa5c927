// A caller's talvo_column, checked once (its kind, its pointers, a text
// buffer that holds exactly its cells) and read cell by cell.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "talvo_data.h"

namespace talvo {
namespace data {

class ColumnInput {
public:
    // VALUE naming `what` when the column is malformed; TYPE when its kind is
    // not one of `kinds` (a bit per TALVO_COLUMN_* kind).
    ColumnInput(const talvo_column *column, const char *what, unsigned kinds);

    int32_t kind() const { return c_->kind; }
    int64_t length() const { return c_->length; }
    bool missing(int64_t row) const { return c_->missing != nullptr && c_->missing[row] != 0; }
    int64_t int64_at(int64_t row) const { return c_->int64s[row]; }
    double double_at(int64_t row) const { return c_->doubles[row]; }
    std::string_view text_at(int64_t row) const;

    static constexpr unsigned kInt64 = 1u << TALVO_COLUMN_INT64, kDouble = 1u << TALVO_COLUMN_DOUBLE,
                              kText = 1u << TALVO_COLUMN_TEXT;

private:
    const talvo_column *c_;
    std::vector<int64_t> starts_;  // text buffer: where each cell starts
};

}  // namespace data
}  // namespace talvo
