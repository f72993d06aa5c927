#include "checks/codes_scan.h"

namespace talvo {
namespace data {
namespace {

constexpr size_t kMostValues = 7;

// Run r, in memory order: an individual's m codes (individual-major) or a
// marker's n codes (marker-major), every call looked at in turn.
template <bool kMarkerMajor>
void scan_run(const CodesView &g, int64_t r, CodeTallies &t) {
    const int64_t length = kMarkerMajor ? g.n : g.m;
    const size_t start = static_cast<size_t>(r) * static_cast<size_t>(length);
    const int32_t *codes = g.codes + start;
    const uint8_t *mask = g.mask != nullptr ? g.mask + start : nullptr;
    int64_t *missing = kMarkerMajor ? &t.missing[static_cast<size_t>(r)] : t.missing.data();
    int64_t *sum = kMarkerMajor ? &t.sum[static_cast<size_t>(r)] : t.sum.data();
    for (int64_t q = 0; q < length; ++q) {
        const int64_t i = kMarkerMajor ? q : r, k = kMarkerMajor ? r : q;
        const size_t slot = kMarkerMajor ? 0 : static_cast<size_t>(q);
        const int32_t v = codes[q];
        if ((mask != nullptr && mask[q]) || (g.use_code && v == g.code)) {
            const int64_t place = i * g.m + k;
            if (t.first_missing < 0 || place < t.first_missing) t.first_missing = place;
            ++missing[slot];
            continue;
        }
        sum[slot] += v;
        // One comparison: a negative code reads as a large unsigned one.
        if (static_cast<uint32_t>(v) > 2u) {
            const int64_t place = i * g.m + k;
            if (t.first_outside < 0 || place < t.first_outside) t.first_outside = place;
            ++t.outside[static_cast<size_t>(k)];
            if (t.outside_values.size() < kMostValues) t.outside_values.insert(v);
        }
    }
}

// A marker's n codes at once: its missing calls and its sum in passes of
// 32-bit steps without branches (which the compiler turns into vector
// steps; a sum that wraps is thrown away, as it comes with a code outside
// 0..2), its first missing call by a search that stops there; only a marker
// with a called code outside 0..2 is looked at again call by call.
template <bool kMask>
void scan_marker(const CodesView &g, int64_t k, CodeTallies &t) {
    const size_t start = static_cast<size_t>(k) * static_cast<size_t>(g.n);
    const int32_t *codes = g.codes + start;
    const uint8_t *mask = kMask ? g.mask + start : nullptr;
    const uint32_t use_code = g.use_code ? 1u : 0u, code = static_cast<uint32_t>(g.code);
    constexpr int64_t kPass = int64_t{1} << 28;  // 2 * kPass calls of code 2 fit in 32 bits
    int64_t missing = 0, sum = 0;
    uint32_t bad = 0;
    for (int64_t i0 = 0; i0 < g.n; i0 += kPass) {
        const int64_t i1 = g.n - i0 < kPass ? g.n : i0 + kPass;
        uint32_t gone_here = 0, sum_here = 0;
        for (int64_t i = i0; i < i1; ++i) {
            const uint32_t v = static_cast<uint32_t>(codes[i]);
            const uint32_t gone = (kMask ? static_cast<uint32_t>(mask[i] != 0) : 0u) | (static_cast<uint32_t>(v == code) & use_code);
            gone_here += gone;
            sum_here += v & (gone - 1u);
            bad |= static_cast<uint32_t>(v > 2u) & (gone ^ 1u);
        }
        missing += gone_here;
        sum += sum_here;
    }
    if (bad != 0) {
        scan_run<true>(g, k, t);
        return;
    }
    t.missing[static_cast<size_t>(k)] = missing;
    t.sum[static_cast<size_t>(k)] = sum;
    if (missing == 0) return;
    int64_t i = 0;
    while (!((kMask && mask[i] != 0) || (use_code != 0 && static_cast<uint32_t>(codes[i]) == code))) ++i;
    const int64_t place = i * g.m + k;
    if (t.first_missing < 0 || place < t.first_missing) t.first_missing = place;
}

void scan_by_individual(const CodesView &g, Poll &poll, CodeTallies &t) {
    for (int64_t i = 0; i < g.n; ++i) {
        if ((i & 63) == 0) poll();
        scan_run<false>(g, i, t);
    }
}

void scan_by_marker(const CodesView &g, Poll &poll, CodeTallies &t) {
    for (int64_t k = 0; k < g.m; ++k) {
        if ((k & 63) == 0) poll();
        if (g.mask != nullptr) scan_marker<true>(g, k, t);
        else scan_marker<false>(g, k, t);
    }
}

// The first few distinct codes outside 0..2 in the order of individuals,
// when a marker-major pass met more than it keeps (a refusal's message only).
void outside_values_in_order(const CodesView &g, CodeTallies &t) {
    t.outside_values.clear();
    for (int64_t i = 0; i < g.n && t.outside_values.size() < kMostValues; ++i)
        for (int64_t k = 0; k < g.m && t.outside_values.size() < kMostValues; ++k) {
            const int32_t v = g.value(i, k);
            if (static_cast<uint32_t>(v) > 2u && !g.missing(i, k)) t.outside_values.insert(v);
        }
}

}  // namespace

CodeTallies scan_codes(const CodesView &g, Poll &poll) {
    CodeTallies t;
    const size_t m = static_cast<size_t>(g.m);
    t.missing.assign(m, 0);
    t.sum.assign(m, 0);
    t.outside.assign(m, 0);
    if (g.marker_major) scan_by_marker(g, poll, t);
    else scan_by_individual(g, poll, t);
    for (size_t k = 0; k < m; ++k) {
        t.total_missing += t.missing[k];
        t.total_outside += t.outside[k];
        t.markers_with_missing += t.missing[k] > 0;
    }
    if (g.marker_major && t.outside_values.size() == kMostValues) outside_values_in_order(g, t);
    return t;
}

}  // namespace data
}  // namespace talvo
