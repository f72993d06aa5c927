/*
 * Checks a caller's column once, in the constructor, so that the cell readers can index without
 * testing again. The column is kept by pointer, not copied, so it and its arrays must outlive the
 * ColumnInput. Text comes as an array of string pointers or as one buffer of NUL-terminated
 * strings; for the buffer the constructor records where each cell starts, and text_at reads from
 * there.
 */
#include "tables/column_input.h"

#include <cstring>

#include "messages/data_error.h"

namespace talvo {
namespace data {

static const char *kind_name(int32_t kind) {
    switch (kind) {
    case TALVO_COLUMN_INT64: return "integers";
    case TALVO_COLUMN_DOUBLE: return "numbers";
    case TALVO_COLUMN_TEXT: return "text";
    default: return "values of an unknown kind";
    }
}

ColumnInput::ColumnInput(const talvo_column *column, const char *what, unsigned kinds) : c_(column) {
    if (column == nullptr) fail(TALVO_VALUE, "no %s given", what);
    // The range test comes first, so that an unknown kind is never used as a shift count.
    if (column->kind < 0 || column->kind > TALVO_COLUMN_TEXT || !((kinds >> column->kind) & 1u))
        fail(TALVO_TYPE, "%s cannot be %s", what, kind_name(column->kind));
    if (column->length < 0) fail(TALVO_VALUE, "%s has a negative length", what);
    // An empty column may have null pointers.
    if (column->length == 0) return;
    const bool held = column->kind == TALVO_COLUMN_INT64    ? column->int64s != nullptr
                      : column->kind == TALVO_COLUMN_DOUBLE ? column->doubles != nullptr
                                                            : column->strings != nullptr || column->text != nullptr;
    if (!held) fail(TALVO_VALUE, "%s has %lld cells but no values", what, static_cast<long long>(column->length));
    if (column->kind != TALVO_COLUMN_TEXT || column->strings != nullptr) return;
    starts_.reserve(static_cast<size_t>(column->length));
    // For the bytes a NUL NUL b c NUL and length 3, the starts are 0, 2 and 3: the middle cell is
    // empty.
    int64_t at = 0;
    for (int64_t row = 0; row < column->length; ++row) {
        if (at >= column->text_bytes)
            fail(TALVO_VALUE, "%s holds fewer than its %lld strings", what, static_cast<long long>(column->length));
        starts_.push_back(at);
        const void *end = std::memchr(column->text + at, '\0', static_cast<size_t>(column->text_bytes - at));
        if (end == nullptr) fail(TALVO_VALUE, "%s: its last string has no NUL", what);
        at = static_cast<const char *>(end) - column->text + 1;
    }
}

std::string_view ColumnInput::text_at(int64_t row) const {
    if (c_->strings != nullptr) {
        const char *s = c_->strings[row];
        // A null pointer among the strings reads as an empty cell.
        return s == nullptr ? std::string_view() : std::string_view(s);
    }
    const char *s = c_->text + starts_[static_cast<size_t>(row)];
    return std::string_view(s);
}

}  // namespace data
}  // namespace talvo
