// A source's individuals and markers as one call asks for them: indices
// checked against the source once, "all" made explicit for the markers (the
// reader takes a list), kept as given for the individuals (where "all"
// decodes faster).
#pragma once
#include <cstdint>
#include <vector>

#include "messages/dialect.h"
#include "sources/source.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

struct Selection {
    const int64_t *individuals = nullptr;  // nullptr: all, in the source's order
    int64_t n = 0;
    const int64_t *markers = nullptr;
    int64_t m = 0;

    // Checks the C API's selection (NULL for all) against the source: INDEX
    // for an index out of range, VALUE for a negative count.
    Selection(const Source &source, const talvo_selection *given, const Dialect &dialect);
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

private:
    std::vector<int64_t> all_markers_;
};

}  // namespace data
}  // namespace talvo
