/*
 * Refuses marker weights that would spoil the weighted kernel, with messages that name the
 * offending values. Supplied weights are tested one by one first, because the later test of their
 * total looks only for zero and non-finite results and would let a negative total through. The
 * total is formed separately from its test, over just the markers in use. Derived weights take
 * another path, where the caller has already picked out the bad markers and only the reasons are
 * worded here.
 */
#include "checks/weights.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "messages/data_error.h"
#include "messages/text.h"

namespace talvo {
namespace data {

// R's NA_real_ is the NaN whose low 32 bits are 1954 (R_IsNA's test).
static bool r_na(double v) {
    // The bits are copied out because a double may not be read through an integer pointer; only
    // the low word is compared, so the sign does not matter.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return std::isnan(v) && (bits & 0xffffffffu) == 1954u;
}

// A weight as the host writes it: under the R dialect R's NA as "NA" and
// any other NaN as "NaN", whatever its sign (R prints both so).
static std::string double_words(double v, const Dialect &dialect) {
    if (dialect.r() && std::isnan(v)) return r_na(v) ? "NA" : "NaN";
    char buf[64];
    // 17 significant digits identify a double exactly, so the message shows the very value that
    // was refused.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void check_supplied_weights(const double *w, int64_t m, const Dialect &dialect) {
    if (m > 0 && w == nullptr) fail(TALVO_VALUE, "no weights given (NULL)");
    struct Kind {
        const char *what;
        bool (*bad)(double);
    } kinds[] = {{"NaN", [](double v) { return std::isnan(v); }},
                 {"infinite", [](double v) { return std::isinf(v); }},
                 {"negative", [](double v) { return v < 0; }}};
    // One full pass per kind, and the first kind found ends the check: for weights -1 and NaN the
    // message reports only the NaN. Minus infinity is reported as infinite, not negative.
    for (const Kind &kind : kinds) {
        std::vector<std::string> shown;
        int64_t bad = 0, first = -1, na = 0;
        for (int64_t k = 0; k < m; ++k)
            if (kind.bad(w[k])) {
                if (first < 0) first = k;
                na += dialect.r() && r_na(w[k]);
                // The count goes on past 7 so that the message gives the true number, while only 7
                // texts are kept.
                if (++bad <= 7) shown.push_back(dialect.position_text(k) + ": " + double_words(w[k], dialect));
            }
        // Under R, NA where every such weight is R's NA, else "NA or NaN"
        // where some are.
        const char *what = na == 0 ? kind.what : na == bad ? "NA" : "NA or NaN";
        if (bad == 1)
            fail(TALVO_VALUE, "weight %s is %s (%s); each weight must be a finite number, 0 or more",
                 dialect.position_text(first).c_str(), what, double_words(w[first], dialect).c_str());
        if (bad > 1)
            fail(TALVO_VALUE, "%lld weights are %s (%s); each weight must be a finite number, 0 or more",
                 static_cast<long long>(bad), what, listing(shown).c_str());
    }
}

double weight_total(const double *w, const std::vector<int64_t> &used) {
    double total = 0.0;
    for (int64_t k : used) total += w[k];
    return total;
}

void check_weight_total(double total, int64_t used, bool subset) {
    const std::string of = subset ? "the weights of the " + count(used, "marker") + " used"
                                  : "the " + count(used, "weight");
    // An empty list of markers also lands here, since its total is the starting 0.0.
    if (total == 0)
        fail(TALVO_VALUE, "%s add up to 0, and the weighted kernel divides by their total: give some marker "
                          "a positive weight", of.c_str());
    // Finite weights can still overflow together: 1e308 + 1e308 is infinite.
    if (!std::isfinite(total))
        fail(TALVO_VALUE,
             "%s add up to more than the largest double (added in marker order, as the kernel adds them), "
             "so every kernel value would be NaN: scale them down (scaling every weight by the same power of "
             "two leaves the kernel unchanged)", of.c_str());
}

void refuse_underivable(const std::vector<int64_t> &bad, const std::vector<int64_t> &exact,
                        const Names &markers, const char *leave_out_setting) {
    std::vector<std::string> why;
    for (size_t j = 0; j < bad.size() && j < 5; ++j) {
        // `exact` is indexed by marker, not by position in `bad`.
        const int64_t k = bad[j], s = exact[static_cast<size_t>(k)];
        std::string reason;
        // The last case covers sums beyond either end of the range, even where the wrapped value
        // looks usable: 4294967301 would be seen as 5.
        if (s == 0) reason = "codes adding up to 0 (an infinite weight)";
        else if (s < 0 && s >= INT32_MIN) reason = say("codes adding up to %lld, less than 0 (a NaN weight)", static_cast<long long>(s));
        else reason = say("codes adding up to %lld, beyond the 32-bit range in which the library adds them (it "
                          "would see %d)", static_cast<long long>(s), wrapped_sum(s));
        why.push_back(markers.named(k) + " has " + reason);
    }
    std::string listed = listing(why, 5);
    if (bad.size() > 5) listed += say(" (%zu markers in all)", bad.size());
    fail(TALVO_VALUE,
         "cannot derive weights, which are sqrt(2M) / sqrt(the marker's code sum): %s. Every kernel value "
         "would be NaN: %s leaves such markers out, or pass weights",
         listed.c_str(), leave_out_setting);
}

}  // namespace data
}  // namespace talvo
