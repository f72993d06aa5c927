// Sliding windows along each chromosome, by markers or by base pairs: the
// rules both packages had, written once.
#include <cmath>
#include <cstdio>

#include "messages/data_error.h"
#include "regions/marker_map.h"
#include "regions/regions.h"

namespace talvo {
namespace data {
namespace {

int64_t window_size(double value, const char *what, const Dialect &dialect) {
    if (!(value >= 1) || !std::isfinite(value) || std::trunc(value) != value || value > 9.2e18) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.15g", value);
        fail(TALVO_VALUE, "%s must be a whole number of at least 1, not %s", dialect.argument(what).c_str(), shown);
    }
    return static_cast<int64_t>(value);
}

// Window k holds ranks k*step .. k*step + window - 1, the last cut at the
// end; the first window that reaches the end is the last, and none starts
// past the end (with a step longer than the window, none may reach it).
void marker_windows(const ChromosomeMarkers &c, int64_t window, int64_t step, Regions &out) {
    const int64_t n = static_cast<int64_t>(c.index.size());
    const int64_t reaching = n <= window ? 0 : (n - window + step - 1) / step;
    const int64_t last = std::min(reaching, (n - 1) / step);
    for (int64_t k = 0; k <= last; ++k) {
        const int64_t lo = k * step, hi = std::min(lo + window, n);
        RegionSpan s;
        s.chromosome = c.label;
        s.start = c.position[static_cast<size_t>(lo)];
        s.end = c.position[static_cast<size_t>(hi - 1)];
        out.add(s, MarkerMap::in_file_order(c, static_cast<size_t>(lo), static_cast<size_t>(hi)), 0, std::string());
    }
}

// Window k spans [p0 + k*step, p0 + k*step + window - 1] for every start up
// to the last position p1; windows holding no marker are left out. Both
// ends only move forward, and a run of empty windows is stepped over at
// once, so the work is that of the windows kept and the markers.
void bp_windows(const ChromosomeMarkers &c, int64_t window, int64_t step, Regions &out, Poll &poll) {
    const std::vector<int64_t> &p = c.position;
    const size_t n = p.size();
    const int64_t first = p.front(), last = p.back();
    const int64_t starts = (last - first) / step + 1;
    size_t lo = 0, hi = 0;
    int64_t polled = 0;
    for (int64_t k = 0; k < starts;) {
        if (++polled % 65536 == 0) poll();
        const int64_t start = first + k * step;
        // Positions are below 2^31: an end past INT64_MAX is past them all.
        const int64_t end = window - 1 > INT64_MAX - start ? INT64_MAX : start + (window - 1);
        while (lo < n && p[lo] < start) ++lo;
        if (hi < lo) hi = lo;
        while (hi < n && p[hi] <= end) ++hi;
        if (hi > lo) {
            RegionSpan s;
            s.chromosome = c.label;
            s.start = start;
            s.end = end;
            out.add(s, MarkerMap::in_file_order(c, lo, hi), 0, std::string());
            ++k;
            continue;
        }
        // No marker in it: the next window that can hold p[lo] ends at or
        // after p[lo], start + window - 1 >= p[lo].
        const int64_t need = p[lo] - (window - 1) - first;
        const int64_t next = need <= 0 ? k + 1 : (need + step - 1) / step;
        k = next > k ? next : k + 1;
    }
}

}  // namespace

Regions windows(const Source &source, double window_value, double step_value, int32_t unit,
                const Dialect &dialect, Poll &poll) {
    if (unit != TALVO_UNIT_MARKERS && unit != TALVO_UNIT_BP)
        fail(TALVO_VALUE, "%s must be \"markers\" or \"bp\"", dialect.argument("unit").c_str());
    const int64_t window = window_size(window_value, "window", dialect);
    const int64_t step = window_size(step_value, "step", dialect);
    const MarkerMap &map = source.marker_map();
    if (map.chromosomes().empty())
        fail(TALVO_VALUE, "the %s has no markers: there are no windows to cut",
             std::string(source.format()) == "plink" ? "fileset" : "file");
    Regions out;
    for (const ChromosomeMarkers &c : map.chromosomes()) {
        poll();
        if (unit == TALVO_UNIT_MARKERS) marker_windows(c, window, step, out);
        else bp_windows(c, window, step, out, poll);
    }
    out.finish();
    return out;
}

}  // namespace data
}  // namespace talvo
