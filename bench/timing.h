// Wall-clock timing with enough repetitions to be stable.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

template <class F>
double time_once(F&& f) {
    const double start = now_seconds();
    f();
    return now_seconds() - start;
}

struct Timing {
    double seconds = 0;  // median of the repetitions
    int reps = 0;
};

// Repeats f until it has run at least `min_reps` times and for `min_total`
// seconds in all; a run longer than `enough` seconds ends the series early,
// since a single run that long is stable on its own. The median (the lower
// middle of an even count) resists a stray slow repetition on a busy machine.
template <class F>
Timing time_repeated(F&& f, double min_total = 0.5, int min_reps = 5, double enough = 2.0) {
    std::vector<double> runs;
    double total = 0;
    while (runs.size() < 1000) {
        const double t = time_once(f);
        runs.push_back(t);
        total += t;
        if (t >= enough) break;
        if (static_cast<int>(runs.size()) >= min_reps && total >= min_total) break;
    }
    std::sort(runs.begin(), runs.end());
    return {runs[(runs.size() - 1) / 2], static_cast<int>(runs.size())};
}

}  // namespace bench
