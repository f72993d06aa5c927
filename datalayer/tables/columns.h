// Tables held natively: one store per column (int64, double or text, with
// a missing mask where cells may be missing), and their talvo_column views
// for the C API. Text is one buffer of NUL-terminated strings, so that a
// package reads a whole column in one call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvo_data.h"

namespace talvo {
namespace data {

class ColumnStore {
public:
    ColumnStore(std::string name, int32_t kind) : name_(std::move(name)), kind_(kind) {}

    const std::string &name() const { return name_; }
    int32_t kind() const { return kind_; }
    int64_t length() const { return length_; }

    void add_int(int64_t v) { ints_.push_back(v), mark(false); }
    void add_double(double v) { doubles_.push_back(v), mark(false); }
    void add_text(std::string_view v);
    // A missing cell (0, NaN or "" underneath).
    void add_missing();
    void reserve(int64_t cells);

    const std::vector<int64_t> &ints() const { return ints_; }
    const std::vector<double> &doubles() const { return doubles_; }
    // The start of each text cell in text(), and the cell itself.
    const std::string &text() const { return text_; }
    std::string_view text_at(int64_t row) const;
    bool missing_at(int64_t row) const { return !missing_.empty() && missing_[static_cast<size_t>(row)]; }

    talvo_column view() const;

private:
    void mark(bool missing);

    std::string name_;
    int32_t kind_;
    int64_t length_ = 0;
    std::vector<int64_t> ints_;
    std::vector<double> doubles_;
    std::string text_;
    std::vector<int64_t> starts_;
    std::vector<uint8_t> missing_;  // empty until the first missing cell
};

// Its views point into its columns, which a move of the table leaves where
// they are (the vector's buffer moves whole); a copy would not, so there is
// none.
class Table {
public:
    Table() = default;
    Table(Table &&) = default;
    Table &operator=(Table &&) = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    std::vector<ColumnStore> columns;
    int64_t rows = 0;

    // The column of that name; nullptr when there is none.
    const ColumnStore *find(const char *name) const;
    // Makes the views (after the last cell was added).
    void finish();
    const std::vector<talvo_column> &views() const { return views_; }

private:
    std::vector<talvo_column> views_;
};

}  // namespace data
}  // namespace talvo
