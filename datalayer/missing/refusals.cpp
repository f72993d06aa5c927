/*
 * Each function here words one refusal and ends in fail(), so none returns to its caller. Names
 * supplies positions and labels, and the dialect spells arguments and settings the way the host
 * language writes them. The alternatives offered differ by refusal, because a way out must not
 * lead back into the same failure.
 */
#include "missing/refusals.h"

#include "messages/data_error.h"
#include "messages/text.h"

namespace talvo {
namespace data {

void refuse_missing_calls(const std::string &subject, int64_t calls, const std::vector<int64_t> &hit,
                          int64_t first_individual, int64_t first_marker, const Names &markers,
                          const Names &individuals) {
    const Dialect &d = markers.dialect();
    // Two numbers are in play: `calls` counts missing calls, n the markers holding them, so 5
    // calls in 1 marker reads "5 missing calls" but "the marker that has them". The verb after the
    // subject follows its wording instead: the argument G is singular, any other subject plural.
    // The temporary strings behind c_str() live until the whole call ends.
    const int64_t n = static_cast<int64_t>(hit.size());
    fail(TALVO_VALUE,
         "%s %s %s at %s (first: %s at marker %s). Choose %s to use, for each pair, the markers called in both, %s "
         "to fill each with its marker's mean code, or %s to leave out the %s that %s them",
         subject.c_str(), subject == d.argument("G") ? "has" : "have", count(calls, "missing call").c_str(),
         markers.some(hit).c_str(), individuals.named(first_individual).c_str(), markers.one(first_marker).c_str(),
         d.setting("missing", "pairwise").c_str(), d.setting("missing", "mean").c_str(),
         d.setting("missing", "drop").c_str(), agree(n, "marker", "markers"), agree(n, "has", "have"));
}

void refuse_no_mean(const std::vector<int64_t> &empty, const Names &markers) {
    const Dialect &d = markers.dialect();
    fail(TALVO_VALUE,
         "%s %s no called individual, so %s has no mean code to fill in: use %s, or %s to leave such markers out",
         markers.some(empty).c_str(), agree(static_cast<int64_t>(empty.size()), "has", "have"),
         d.setting("missing", "mean").c_str(), d.setting("missing", "pairwise").c_str(),
         d.setting("missing", "drop").c_str());
}

void refuse_none_left(const std::string &subject, int64_t calls, const Dialect &d) {
    fail(TALVO_VALUE, "every marker of %s has a missing call (%s in all), so %s would leave none: use %s or %s, or fill "
                      "them",
         subject.c_str(), count(calls, "call").c_str(), d.setting("missing", "drop").c_str(),
         d.setting("missing", "pairwise").c_str(), d.setting("missing", "mean").c_str());
}

}  // namespace data
}  // namespace talvo
