/*
 * Settling runs in a fixed order: tally the codes, write the baseline report, refuse what the
 * policies forbid, choose the markers used, check or prepare weights, and only then write codes.
 * The vector `used` ties the later steps together: dropping and leaving out shorten it, and
 * weights and output columns follow its order. Fills, sums and report arrays stay indexed by the
 * original marker. Since the report is filled before the first refusal, a caller can still read
 * the tallies after a failure. Codes are copied last, so no refusal made here comes after that
 * work.
 */
#include "missing/settle.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checks/weights.h"
#include "messages/data_error.h"
#include "messages/text.h"
#include "missing/refusals.h"

namespace talvo {
namespace data {
namespace {

std::vector<int64_t> markers_where(const std::vector<int64_t> &per_marker) {
    std::vector<int64_t> out;
    for (size_t k = 0; k < per_marker.size(); ++k)
        if (per_marker[k] > 0) out.push_back(static_cast<int64_t>(k));
    return out;
}

// floor((2s + c) / (2c)): the mean of c called codes adding up to s,
// rounded to the nearest code, ties to the larger, in integers.
int32_t mean_code(int64_t s, int64_t c) {
    int64_t q = s / c, r = s % c;
    // Division in C++ truncates toward zero, so a negative remainder is moved into 0..c-1 to make
    // q the floor. For s = -3, c = 2: q = -1, r = -1 becomes q = -2, r = 1, and 2r >= c adds 1,
    // giving -1, the larger neighbour of -1.5. For s = 3, c = 2 the result is 2. c must be above
    // zero.
    if (r < 0) q -= 1, r += c;
    return static_cast<int32_t>(q + (2 * r >= c));
}

void refuse_missing(const CodeTallies &t, const CodesView &g, const Names &markers, const Names &individuals) {
    // t.first_missing is one flat index counted individual by individual, so dividing by g.m gives
    // the individual and the remainder the marker. With m = 5, index 13 is individual 2, marker 3.
    // A missing call exists here, so m is not zero.
    refuse_missing_calls(markers.dialect().argument("G"), t.total_missing, markers_where(t.missing),
                         t.first_missing / g.m, t.first_missing % g.m, markers, individuals);
}

// kGroup marker-major runs of n codes as n rows of kGroup codes, `width`
// apart: 4 x 4 blocks transposed in registers where SSE2 is there.
constexpr int64_t kGroup = 16;
void transpose_group(const int32_t *const *columns, int64_t n, int64_t width, int32_t *row) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Each 4 x 4 block is turned in two steps: 32-bit unpacking pairs a with b and c with d (a0 b0
    // a1 b1), then 64-bit unpacking joins the pairs into a0 b0 c0 d0, the codes of individual i.
    // Unaligned loads and stores are used because a run may start at any code.
    for (; i + 4 <= n; i += 4, row += 4 * width)
        for (int64_t j = 0; j < kGroup; j += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns[j] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns[j + 1] + i));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns[j + 2] + i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(columns[j + 3] + i));
            const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
            const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + j), _mm_unpacklo_epi64(ab0, cd0));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + width + j), _mm_unpackhi_epi64(ab0, cd0));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 2 * width + j), _mm_unpacklo_epi64(ab1, cd1));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * width + j), _mm_unpackhi_epi64(ab1, cd1));
        }
#endif
    // i and row carry on from the block loop, so this handles the last n % 4 individuals, or all
    // of them without SSE2. With n = 10 the blocks cover 0 to 7 and this loop 8 and 9.
    for (; i < n; ++i, row += width)
        for (int64_t j = 0; j < kGroup; ++j) row[j] = columns[j][i];
}

// The codes of the markers used, each missing call given its marker's
// fill, into `to` (n x used): individual-major (the library's layout) unless
// `marker_major_out`. `complete`: the codes have no missing call, so none is
// looked for (marker-major codes transposed for the library).
void write_settled(const CodesView &g, const std::vector<int64_t> &used, const std::vector<int32_t> &fill,
                   bool complete, int32_t *to, bool marker_major_out, Poll &poll) {
    const int64_t width = static_cast<int64_t>(used.size());
    const bool may_miss = g.may_miss();
    if (marker_major_out) {
        for (int64_t j = 0; j < width; ++j) {
            if ((j & 63) == 0) poll();
            const int64_t k = used[static_cast<size_t>(j)];
            int32_t *dst = to + static_cast<size_t>(j) * static_cast<size_t>(g.n);
            // fill is indexed by the original marker k, while the output position uses j, the
            // marker's place among those used. Mixing them up would go unnoticed until a marker is
            // dropped.
            for (int64_t i = 0; i < g.n; ++i)
                dst[i] = may_miss && g.missing(i, k) ? fill[static_cast<size_t>(k)] : g.value(i, k);
        }
        return;
    }
    if (!g.marker_major) {
        for (int64_t i = 0; i < g.n; ++i) {
            if ((i & 63) == 0) poll();
            int32_t *dst = to + i * width;
            for (int64_t j = 0; j < width; ++j) {
                const int64_t k = used[static_cast<size_t>(j)];
                dst[j] = may_miss && g.missing(i, k) ? fill[static_cast<size_t>(k)] : g.value(i, k);
            }
        }
        return;
    }
    // Groups of kGroup markers, an individual at a time: each individual's
    // codes of the group are one run of 64 bytes written, read from kGroup
    // runs that each go on where the last individual left them.
    const int32_t *columns[kGroup];
    const uint8_t *gone[kGroup];
    for (int64_t j0 = 0; j0 < width; j0 += kGroup) {
        poll();
        const int64_t count = width - j0 < kGroup ? width - j0 : kGroup;
        for (int64_t j = 0; j < count; ++j) {
            // The mask is laid out like the codes, so one offset serves both. It is computed in
            // size_t, as markers times individuals can be large.
            const size_t start = static_cast<size_t>(used[static_cast<size_t>(j0 + j)]) * static_cast<size_t>(g.n);
            columns[j] = g.codes + start;
            gone[j] = g.mask != nullptr ? g.mask + start : nullptr;
        }
        int32_t *row = to + j0;
        // transpose_group() writes exactly kGroup columns and looks for no missing calls, so it
        // serves only full groups of complete codes. With 20 markers used, the first 16 can go
        // through it; the last 4 take the loop below, because 16 columns written from column 16
        // would run past the row's end.
        if (complete && count == kGroup) {
            transpose_group(columns, g.n, width, row);
            continue;
        }
        for (int64_t i = 0; i < g.n; ++i, row += width)
            for (int64_t j = 0; j < count; ++j) {
                const int32_t v = columns[j][i];
                // A call is missing if the mask marks it or, where a missing code is in use, if
                // its value equals that code.
                const bool miss = !complete && ((gone[j] != nullptr && gone[j][i] != 0) || (g.use_code && v == g.code));
                row[j] = miss ? fill[static_cast<size_t>(used[static_cast<size_t>(j0 + j)])] : v;
            }
    }
}

}  // namespace

void report_tallies(const CodeTallies &t, int64_t m, talvo_kernel_report *report) {
    // The report and each of its arrays are optional, and every array given must have room for m
    // entries. These are starting values: settle() later overwrites the fill codes and marker uses
    // that differ.
    if (report == nullptr) return;
    report->total_missing = t.total_missing;
    report->markers_with_missing = t.markers_with_missing;
    if (report->missing_calls != nullptr)
        for (int64_t k = 0; k < m; ++k) report->missing_calls[k] = t.missing[static_cast<size_t>(k)];
    if (report->fill_codes != nullptr)
        for (int64_t k = 0; k < m; ++k) report->fill_codes[k] = -1;
    if (report->marker_use != nullptr)
        for (int64_t k = 0; k < m; ++k) report->marker_use[k] = TALVO_MARKER_USED;
    if (report->weights != nullptr)
        for (int64_t k = 0; k < m; ++k) report->weights[k] = 0.0;
}

void check_options(const talvo_kernel_options &o, bool from_source, const Dialect &d) {
    // The range tests on kernel and missing rely on the enumerators being consecutive, so a new
    // one belongs between the first and last named here. The count policy is checked only for a
    // source; in-memory codes pass with any value.
    if (o.kernel < TALVO_KERNEL_IBS || o.kernel > TALVO_KERNEL_INTERACTION)
        fail(TALVO_VALUE, "unknown kernel %d", o.kernel);
    if (o.missing < TALVO_MISSING_ERROR || o.missing > TALVO_MISSING_PAIRWISE)
        fail(TALVO_VALUE, "%s must be \"error\", \"pairwise\", \"mean\" or \"drop\"", d.argument("missing").c_str());
    if (o.codes != TALVO_CODES_GENOTYPE && o.codes != TALVO_CODES_ANY)
        fail(TALVO_VALUE, "%s must be \"genotype\" or \"any\"", d.argument("codes").c_str());
    if (from_source && o.count != TALVO_COUNT_A1 && o.count != TALVO_COUNT_MINOR)
        fail(TALVO_VALUE, "%s must be \"A1\" or \"minor\"", d.argument("count").c_str());
    if (o.underivable != TALVO_UNDERIVABLE_ERROR && o.underivable != TALVO_UNDERIVABLE_LEAVE_OUT)
        fail(TALVO_VALUE, "%s must be \"error\" or \"leave_out\"", d.argument("underivable").c_str());
}

void check_genotype_codes(const CodeTallies &t, const CodesView &g, const Names &markers,
                          const Names &individuals, bool pairwise) {
    if (t.total_outside == 0) return;
    const Dialect &d = markers.dialect();
    const std::vector<int64_t> hit = markers_where(t.outside);
    // The flat index splits as in refuse_missing(). An outside call was found, so g.m is above
    // zero and g.value(i, k) exists.
    const int64_t i = t.first_outside / g.m, k = t.first_outside % g.m;
    const int32_t first = g.value(i, k);
    std::vector<std::string> values;
    for (int32_t v : t.outside_values) values.push_back(std::to_string(v));
    const std::string where = "of " + individuals.named(i) + " at marker " + markers.one(k);
    const std::string detail =
        t.total_outside == 1 ? "1 call, code " + std::to_string(first) + ", " + where
                             : count(t.total_outside, "call") + ", " + agree(static_cast<int64_t>(values.size()), "code", "codes") +
                                   " " + listing(values) + "; the first, " + std::to_string(first) + ", " + where;
    const std::string mark = d.r() ? "set them to NA" : "mark them missing (NaN, a masked array or pandas NA)";
    // Pairwise needs genotype codes, so its message must not offer codes = "any"; the general one
    // below does.
    if (pairwise)
        fail(TALVO_VALUE, "%s %s codes outside 0, 1, 2 (%s), and %s needs genotype codes. If they stand for "
                          "missing calls, %s",
             markers.some(hit).c_str(), agree(static_cast<int64_t>(hit.size()), "has", "have"), detail.c_str(),
             d.setting("missing", "pairwise").c_str(), mark.c_str());
    fail(TALVO_VALUE, "%s %s codes outside 0, 1, 2 (%s). If they stand for missing calls, %s and choose %s, "
                      "\"mean\" or \"drop\"; to pass them to the library as they are, use %s",
         markers.some(hit).c_str(), agree(static_cast<int64_t>(hit.size()), "has", "have"), detail.c_str(),
         mark.c_str(), d.setting("missing", "pairwise").c_str(), d.setting("codes", "any").c_str());
}

Settled settle(const CodesView &g, const talvo_kernel_options &o, const Names &markers,
               const Names &individuals, talvo_kernel_report *report, int32_t *out, Poll &poll,
               const CodeTallies *scanned) {
    const Dialect &d = markers.dialect();
    Settled s;
    s.tallies = scanned != nullptr ? *scanned : scan_codes(g, poll);
    const CodeTallies &t = s.tallies;
    // The report is written before any check can refuse, so the counts per marker are there to
    // explain a refusal.
    report_tallies(t, g.m, report);
    if (o.codes == TALVO_CODES_GENOTYPE) check_genotype_codes(t, g, markers, individuals, false);

    // The markers used, and the fill code of each marker with missing calls.
    std::vector<int32_t> fill(static_cast<size_t>(g.m), -1);
    // Starts as the sums of called codes; fills are added below, so that derivability is judged on
    // the codes after filling.
    std::vector<int64_t> sums = t.sum;  // of the codes the library sees
    if (t.total_missing > 0 && o.missing == TALVO_MISSING_ERROR) refuse_missing(t, g, markers, individuals);
    for (int64_t k = 0; k < g.m; ++k) {
        const int64_t gone = t.missing[static_cast<size_t>(k)];
        if (gone == 0) {
            s.used.push_back(k);
            continue;
        }
        if (o.missing == TALVO_MISSING_DROP) {
            if (report && report->marker_use) report->marker_use[k] = TALVO_MARKER_DROPPED;
            continue;
        }
        const int64_t called = g.n - gone;
        // With n = 10, 2 calls missing and a sum of 12, the 8 called codes average 1.5, so the
        // fill is 2 and the sum becomes 12 + 2 * 2 = 16. A marker without any call skips this,
        // which also avoids dividing by zero; its fill stays -1 and the mean policy refuses it
        // after the loop.
        if (called > 0) {
            fill[static_cast<size_t>(k)] = mean_code(t.sum[static_cast<size_t>(k)], called);
            sums[static_cast<size_t>(k)] += gone * fill[static_cast<size_t>(k)];
            if (report && report->fill_codes) report->fill_codes[k] = fill[static_cast<size_t>(k)];
        }
        s.used.push_back(k);
    }
    if (o.missing == TALVO_MISSING_MEAN) {
        std::vector<int64_t> empty;
        for (int64_t k = 0; k < g.m; ++k)
            if (t.missing[static_cast<size_t>(k)] == g.n && g.n > 0) empty.push_back(k);
        if (!empty.empty()) refuse_no_mean(empty, markers);
    }
    // Only dropping can empty the list here, since every other path through the loop adds the
    // marker. Having no markers to begin with is not refused.
    if (s.used.empty() && g.m > 0) refuse_none_left(d.argument("G"), t.total_missing, d);

    // Weights: the supplied ones of the markers used, or the derivation checked.
    if (o.kernel == TALVO_KERNEL_WEIGHTED_IBS) {
        if (o.weights != nullptr) {
            // All g.m supplied weights are checked, including those of dropped markers; only the
            // weights of used markers are copied further down.
            check_supplied_weights(o.weights, g.m, d);
            s.weights_given = true;
        } else {
            std::vector<int64_t> bad;
            for (int64_t k : s.used)
                if (!derivable(sums[static_cast<size_t>(k)])) bad.push_back(k);
            if (!bad.empty() && o.underivable == TALVO_UNDERIVABLE_ERROR)
                refuse_underivable(bad, sums, markers, d.setting("underivable", "leave_out").c_str());
            if (!bad.empty()) {
                std::vector<int64_t> kept;
                size_t b = 0;
                for (int64_t k : s.used) {
                    // `bad` was collected from s.used in order, so one cursor is enough to take it
                    // out. With used 0, 2, 5, 7 and bad 2, 7, kept becomes 0, 5. Both lists must
                    // stay ascending for this to work.
                    if (b < bad.size() && bad[b] == k) {
                        ++b;
                        if (report && report->marker_use) report->marker_use[k] = TALVO_MARKER_LEFT_OUT;
                    } else {
                        kept.push_back(k);
                    }
                }
                s.used.swap(kept);
                if (s.used.empty())
                    fail(TALVO_VALUE, "no marker is left once those whose weights cannot be derived are left out "
                                      "(%s): pass weights",
                         markers.some(bad).c_str());
            }
            // The limit applies to the markers that remain, so it is tested after the underivable
            // ones are gone.
            if (static_cast<int64_t>(s.used.size()) > kMaxDerivedMarkers)
                fail(TALVO_VALUE, "weights are derived for at most %lld markers (%s has %zu): pass weights",
                     static_cast<long long>(kMaxDerivedMarkers), d.argument("G").c_str(), s.used.size());
        }
    }
    const int64_t used = static_cast<int64_t>(s.used.size());
    // s.weights runs parallel to s.used, not to the original markers: with used 0, 5 its second
    // entry is the weight of marker 5. Derived weights only get zeroed room here.
    if (s.weights_given) {
        s.weights.reserve(s.used.size());
        for (int64_t k : s.used) s.weights.push_back(o.weights[k]);
        check_weight_total(weight_total(o.weights, s.used), used, used != g.m);
    } else if (o.kernel == TALVO_KERNEL_WEIGHTED_IBS) {
        s.weights.assign(s.used.size(), 0.0);
    }

    // The codes the library sees: the caller's own where nothing changes and
    // they are in its layout.
    const bool changes = used != g.m || t.total_missing > 0 || g.marker_major;
    // Without a change s.codes points at the caller's array and s.own stays empty, so that array
    // must outlive the result. A given `out` is written even when nothing changes, since the
    // caller expects its codes there.
    if (!changes && out == nullptr) {
        s.codes = g.codes;
    } else {
        int32_t *to = out;
        if (to == nullptr) {
            // Not zeroed first: every element is written below.
            s.own.reset(new int32_t[static_cast<size_t>(g.n * used)]);
            to = s.own.get();
        }
        // Only a caller's own buffer keeps a marker-major layout; without one the codes are turned
        // individual-major for the library.
        write_settled(g, s.used, fill, t.total_missing == 0, to, out != nullptr && g.marker_major, poll);
        s.codes = to;
    }
    // Set last, so a refusal leaves this field as the caller passed it.
    if (report != nullptr) report->markers_used = used;
    return s;
}

}  // namespace data
}  // namespace talvo
