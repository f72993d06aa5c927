/*
 * Resolves a caller's optional selection into index lists and counts that the decoding loops can
 * use without further range checks. Given lists are checked and then used in place, not copied, so
 * they must outlive the object. Each side is settled on its own, so one may be listed while the
 * other covers everything.
 */
#include "decode/selection.h"

#include <numeric>

#include "messages/data_error.h"

namespace talvo {
namespace data {

static void check_range(const int64_t *index, int64_t count, int64_t limit, const char *what,
                        const Dialect &dialect) {
    for (int64_t r = 0; r < count; ++r)
        if (index[r] < 0 || index[r] >= limit)
            fail(TALVO_INDEX, "%s index %s (%s) is out of range: there %s %lld %s%s",
                 what, dialect.position_text(index[r]).c_str(), dialect.base(),
                 limit == 1 ? "is" : "are", static_cast<long long>(limit), what,
                 limit == 1 ? "" : "s");
}

Selection::Selection(const Source &source, const talvo_selection *given, const Dialect &dialect) {
    const int64_t all_n = source.individuals(), all_m = source.markers();
    if (given != nullptr && given->individuals != nullptr) {
        // Tested before the range check, whose loop would run zero times for a negative count and
        // accept it.
        if (given->n_individuals < 0) fail(TALVO_VALUE, "a negative count of individuals");
        individuals = given->individuals;
        n = given->n_individuals;
        check_range(individuals, n, all_n, "individual", dialect);
    } else {
        n = all_n;
    }
    if (given != nullptr && given->markers != nullptr) {
        if (given->n_markers < 0) fail(TALVO_VALUE, "a negative count of markers");
        markers = given->markers;
        m = given->n_markers;
        check_range(markers, m, all_m, "marker", dialect);
    } else {
        // Unlike individuals, markers get an explicit list 0, 1, 2, ... because decoding passes a
        // pointer into it for each batch.
        all_markers_.resize(static_cast<size_t>(all_m));
        std::iota(all_markers_.begin(), all_markers_.end(), int64_t(0));
        markers = all_markers_.data();
        m = all_m;
    }
}

}  // namespace data
}  // namespace talvo
