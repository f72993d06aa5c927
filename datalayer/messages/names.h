// Markers and individuals named in messages: their position as the host
// counts it, and their label where the caller gave labels ("4 'rs12'").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/dialect.h"
#include "tables/column_input.h"
#include "tables/columns.h"

namespace talvo {
namespace data {

class Names {
public:
    // labels: a TEXT column (or NULL); what: "marker" or "individual".
    Names(const talvo_column *labels, int64_t expected, const char *what, const Dialect &dialect);
    // Labels from a stored column (a source's ids).
    Names(const ColumnStore *labels, const char *what, const Dialect &dialect);

    // "4" or "4 'rs12'".
    std::string one(int64_t k) const;
    // "marker 4 'rs12'".
    std::string named(int64_t k) const { return std::string(what_) + " " + one(k); }
    // "3 markers (4, 9, 12)".
    std::string some(const std::vector<int64_t> &ks, size_t most = 6) const;
    const Dialect &dialect() const { return dialect_; }

private:
    std::unique_ptr<ColumnInput> input_;
    const ColumnStore *stored_ = nullptr;
    const char *what_;
    const Dialect &dialect_;
};

}  // namespace data
}  // namespace talvo
