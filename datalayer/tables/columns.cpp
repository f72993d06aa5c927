/*
 * Builds columns cell by cell: an add appends the value to its buffer, then calls mark, which
 * keeps the mask and the length in step. Once the cells are in, finish collects one view per
 * column. The views borrow the stores' memory, so adding a cell afterwards can leave them
 * dangling.
 */
#include "tables/columns.h"

#include <cmath>
#include <cstring>

namespace talvo {
namespace data {

// The mask is made at the first missing cell (which may be the very first
// cell: then it is still empty after the cells before it are set to 0).
void ColumnStore::mark(bool missing) {
    if (missing && missing_.empty()) missing_.assign(static_cast<size_t>(length_), 0);
    if (missing || !missing_.empty()) missing_.push_back(missing ? 1 : 0);
    // Raised last, because the assign above needs the number of cells before this one: after 5, 7
    // and a missing cell the mask is 0, 0, 1.
    ++length_;
}

// v must hold no NUL, since text_at ends the cell at the first one.
void ColumnStore::add_text(std::string_view v) {
    starts_.push_back(static_cast<int64_t>(text_.size()));
    text_.append(v.data(), v.size());
    text_.push_back('\0');
    mark(false);
}

void ColumnStore::add_missing() {
    if (kind_ == TALVO_COLUMN_INT64) ints_.push_back(0);
    else if (kind_ == TALVO_COLUMN_DOUBLE) doubles_.push_back(NAN);
    else {
        starts_.push_back(static_cast<int64_t>(text_.size()));
        text_.push_back('\0');
    }
    mark(true);
}

void ColumnStore::reserve(int64_t cells) {
    const size_t n = static_cast<size_t>(cells);
    if (kind_ == TALVO_COLUMN_INT64) ints_.reserve(n);
    else if (kind_ == TALVO_COLUMN_DOUBLE) doubles_.reserve(n);
    else starts_.reserve(n);
}

std::string_view ColumnStore::text_at(int64_t row) const {
    const char *at = text_.data() + starts_[static_cast<size_t>(row)];
    return std::string_view(at, std::strlen(at));
}

talvo_column ColumnStore::view() const {
    talvo_column c;
    // strings stays null, which sends ColumnInput to the text buffer.
    std::memset(&c, 0, sizeof c);
    c.name = name_.c_str();
    c.kind = kind_;
    c.length = length_;
    c.int64s = kind_ == TALVO_COLUMN_INT64 ? ints_.data() : nullptr;
    c.doubles = kind_ == TALVO_COLUMN_DOUBLE ? doubles_.data() : nullptr;
    c.text = kind_ == TALVO_COLUMN_TEXT ? text_.data() : nullptr;
    c.text_bytes = kind_ == TALVO_COLUMN_TEXT ? static_cast<int64_t>(text_.size()) : 0;
    c.missing = missing_.empty() ? nullptr : missing_.data();
    return c;
}

const ColumnStore *Table::find(const char *name) const {
    for (const auto &c : columns)
        if (c.name() == name) return &c;
    return nullptr;
}

void Table::finish() {
    // Cleared first, so that a second call replaces the views.
    views_.clear();
    for (const auto &c : columns) views_.push_back(c.view());
}

}  // namespace data
}  // namespace talvo
