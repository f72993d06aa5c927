// Wall-clock timing with enough repetitions to be stable.
#pragma once
#include <chrono>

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
    double seconds = 0;  // the fastest repetition
    int reps = 0;
};

// Repeats f until it has run at least `min_reps` times and for `min_total`
// seconds in all; a run longer than `enough` seconds ends the series early,
// since a single run that long is stable on its own. The fastest repetition
// is the measure: on a busy machine noise only ever adds time.
template <class F>
Timing time_repeated(F&& f, double min_total = 0.5, int min_reps = 5, double enough = 2.0) {
    Timing t;
    double total = 0;
    while (t.reps < 1000) {
        const double run = time_once(f);
        t.seconds = t.reps == 0 || run < t.seconds ? run : t.seconds;
        ++t.reps;
        total += run;
        if (run >= enough) break;
        if (t.reps >= min_reps && total >= min_total) break;
    }
    return t;
}

}  // namespace bench
