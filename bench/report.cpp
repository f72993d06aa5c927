/*
 * Turns finished measurements into the Markdown report on standard output; nothing is timed here.
 * Each print function stands alone and writes one section, so the caller's order of calls is the
 * order of the report. Most of them build rows of text cells from the measurements and hand them
 * to print_table, which needs the complete set before it can align the columns. Times pass through
 * format_seconds, and cycle figures through cycles_per_pair_marker, which ties them to the one
 * clock rate held by Machine.
 */
#include "report.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

using Cells = std::vector<std::string>;

// A Markdown table with its columns padded to a common width.
void print_table(const Cells& header, const std::vector<Cells>& rows) {
    // Starting at 3 gives the rule under the header at least three dashes even below a one-letter
    // heading such as N.
    std::vector<size_t> width(header.size(), 3);
    auto widen = [&](const Cells& r) {
        // The header fixes the number of columns: cells beyond it are neither measured nor
        // printed, and a row that is too short is filled with blanks by the printing lambda below.
        // Widths are counted in bytes.
        for (size_t c = 0; c < r.size() && c < width.size(); ++c)
            if (r[c].size() > width[c]) width[c] = r[c].size();
    };
    widen(header);
    for (const Cells& r : rows) widen(r);
    auto line = [&](const Cells& r) {
        std::printf("|");
        for (size_t c = 0; c < width.size(); ++c)
            std::printf(" %-*s |", static_cast<int>(width[c]), c < r.size() ? r[c].c_str() : "");
        std::printf("\n");
    };
    line(header);
    Cells rule;
    for (size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const Cells& r : rows) line(r);
    std::printf("\n");
}

// fmt must consume exactly one double, and a literal percent sign in it has to be doubled. Results
// longer than 63 characters are cut.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Cycles per pair-marker: the cost of one pair value at one marker.
double cycles_per_pair_marker(double seconds, const KernelInfo& k, int32_t n, int32_t m,
                              const Machine& machine) {
    // One second at 3 GHz over 1e6 pairs and 1000 markers is 3e9 / 1e9 = 3 cycles. The tables'
    // pm/cycle columns show the inverse, here 0.33.
    return seconds * machine.hz() / (pair_count(k, n) * static_cast<double>(m));
}

// Marks a literal time that was extrapolated from fewer than N rows. The test must match the one
// behind any_scaled in print_main_table, or a star could appear without its footnote.
const char* literal_note(const Measurement& r) {
    return r.literal_rows < r.shape->n ? " *" : "";
}

}  // namespace

// Picks the unit so that three significant digits stay readable: 0.0123 prints as 12.3 ms and
// 0.00002 as 20 us. Zero falls through to the last case and prints as 0 us.
std::string format_seconds(double s) {
    if (s >= 1) return format("%.3g s", s);
    if (s >= 1e-3) return format("%.3g ms", s * 1e3);
    return format("%.3g us", s * 1e6);
}

void print_machine(const Machine& machine, const std::string& command,
                   const std::string& source, uint64_t seed) {
    std::printf("# talvo benchmark\n\n");
    std::printf("- CPU: %s, %d cores online; one thread used\n", machine.cpu_model.c_str(),
                machine.cores_online);
    std::printf("- clock: %.3f GHz reported, %.3f GHz measured (dependent adds); cycles below "
                "use the %s clock\n",
                machine.reported_hz / 1e9, machine.measured_hz / 1e9, machine.hz_source());
    std::printf("- compiler: %s; genotype seed %llu\n", __VERSION__,
                static_cast<unsigned long long>(seed));
    if (!source.empty()) std::printf("- source: %s\n", source.c_str());
    std::printf("- command: %s\n\n", command.c_str());
}

void print_shapes(const std::vector<const Shape*>& shapes) {
    std::vector<Cells> rows;
    for (const Shape* s : shapes) {
        char p[64];
        // p is reused for each shape; this is harmless because the row below copies it into a
        // string of its own.
        std::snprintf(p, sizeof p, "%g-%g", s->p_low, s->p_high);
        rows.push_back({s->name, std::to_string(s->n), std::to_string(s->m), p,
                        s->literal_rows < s->n ? "first " + std::to_string(s->literal_rows) + " rows"
                                               : "all rows"});
    }
    std::printf("Genotypes: per marker p log-uniform in the range, codes binomial(2, p); a marker "
                "drawn all 0 is drawn again.\n\n");
    print_table({"shape", "N", "M", "allele frequency p", "literal path timed on"}, rows);
}

void print_main_table(const std::vector<Measurement>& rows, const Machine& machine) {
    std::vector<Cells> cells;
    bool any_scaled = false;
    for (const Measurement& r : rows) {
        const int32_t n = r.shape->n, m = r.shape->m;
        // Gathered over all rows, so the footnote is printed once, and only if some row carries
        // the star.
        any_scaled = any_scaled || r.literal_rows < n;
        // The order of these cells must follow the header given to print_table below, since the
        // two are matched by position alone. A literal time of 2 s against a library time of 10 ms
        // shows as 200.0x. The peer columns have three states: blank without a peer name, "not
        // run" for a named peer that did not run, and otherwise its time and ratio.
        cells.push_back({
            r.kernel->name, r.shape->name,
            format_seconds(r.literal_seconds) + literal_note(r),
            format_seconds(r.library_seconds),
            format("%.1fx", r.literal_seconds / r.library_seconds),
            format("%.1f", 1 / cycles_per_pair_marker(r.library_seconds, *r.kernel, n, m, machine)),
            format_seconds(r.memset_seconds),
            format_seconds(r.nonzero_seconds),
            format("%.2f", r.library_seconds / r.memset_seconds),
            format("%.2f", r.library_seconds / r.nonzero_seconds),
            r.peer_name ? r.peer_name : "",
            r.peer.ran ? format_seconds(r.peer.seconds) : (r.peer_name ? "not run" : ""),
            r.peer.ran ? format("%.2fx", r.peer.seconds / r.library_seconds) : "",
            format("%.2f", cycles_per_pair_marker(r.literal_seconds, *r.kernel, n, m, machine)),
            talvo::path_name(r.path),
            r.same_bits ? "yes" : "NO",
        });
    }
    print_table({"kernel", "shape", "literal", "library", "speed-up", "pm/cycle", "memset 0", "memset 0x3f",
                 "lib/memset 0", "lib/memset 0x3f", "peer", "peer time", "vs peer", "cyc/pm literal", "path",
                 "bits = literal"},
                cells);
    std::printf("Times: the fastest of repeated runs (library and copies: at least 5 calls and 0.5 s, or "
                "one call of 2 s or more; literal: at least 2 runs and 2 s). library: the exported "
                "function through talvo.so, the path its dispatch took. pm/cycle: pair values times "
                "markers per cycle at the %s clock; cyc/pm: its inverse. memset 0, memset 0x3f: writing "
                "the N*N doubles of the kernel matrix with zeros, and with a non-zero byte (zeros can be "
                "stored much faster than anything else, and a kernel matrix is never all zeros). "
                "vs peer: peer time / library time.\n",
                machine.hz_source());
    if (any_scaled)
        std::printf("* literal path timed on the first rows shown above and scaled by the "
                    "number of pairs (its cost per pair is the same for every pair).\n");
    std::printf("\n");
}

void print_copies_table(const std::vector<Measurement>& rows, const Machine& machine) {
    if (rows.empty()) return;
    Cells header = {"kernel", "shape"};
    // The columns come from the first row's copies, three for each. Every other measurement must
    // therefore list the same copies in the same order, or its figures land under the wrong
    // heading.
    for (const CopyRun& c : rows.front().copies) {
        const std::string name = talvo::path_name(c.path);
        header.push_back(name);
        header.push_back(name + " x literal");
        header.push_back(name + " pm/cycle");
    }
    header.push_back("body");
    header.push_back("streamed");
    header.push_back("bits = literal");
    std::vector<Cells> cells;
    for (const Measurement& r : rows) {
        Cells row = {r.kernel->name, r.shape->name};
        bool all_same = true;
        std::string body, streamed;
        for (const CopyRun& c : r.copies) {
            row.push_back(format_seconds(c.seconds));
            row.push_back(format("%.1fx", r.literal_seconds / c.seconds));
            row.push_back(format("%.1f", 1 / cycles_per_pair_marker(c.seconds, *r.kernel, r.shape->n, r.shape->m,
                                                                     machine)));
            // Accumulates over the copies, so a single copy with differing bits turns the whole
            // row to NO.
            all_same = all_same && c.same_bits;
            // One body for all copies is the rule; name each where they differ.
            const std::string b = talvo::body_name(c.ran.body);
            // A name is appended only if the text does not contain it yet, so copies that share a
            // body yield one entry.
            if (body.empty()) body = b;
            else if (body.find(b) == std::string::npos) body += ", " + b;
            // Unlike the bodies, these answers are not merged: there is one word per copy in
            // column order, so "yes no" means that the first copy streamed and the second did not.
            streamed += std::string(streamed.empty() ? "" : " ") + (c.ran.streamed ? "yes" : "no");
        }
        row.push_back(body);
        row.push_back(streamed);
        row.push_back(all_same ? "yes" : "NO");
        cells.push_back(row);
    }
    std::printf("Every copy of the fast paths this CPU runs, called directly on the same genotypes (the "
                "weighted kernel on the weights the library call derived); body: the body that counted "
                "(body names: src/fast/fast_run.h); streamed: whether each copy streamed its stores.\n\n");
    print_table(header, cells);
}

namespace {

// Says which ratio a target is judged on and in which direction. Only floor_ratio_at_most is met
// by small values; the others are met at or above the target value.
enum class Bound {
    speedup_at_least,
    copy_speedup_at_least,  // of one copy (Target::copy), where this CPU runs it
    floor_ratio_at_most,    // against memset of zeros
    peer_speedup_at_least,
    pair_markers_per_cycle_at_least,
};

// One goal for one kernel on up to four shapes. Slots of shapes that are not filled are null and
// skipped by target_names. The unit of value depends on bound, and copy is needed only for
// copy_speedup_at_least, where it must equal the text returned by talvo::path_name.
struct Target {
    KernelId kernel;
    const char* shapes[4];
    Bound bound;
    double value;
    const char* copy = nullptr;
};

// The order here is the order of the printed table. A target whose kernel and shape match no
// measurement yields no line, so a misspelt shape name would vanish silently.
const Target targets[] = {
    {KernelId::ibs, {"window", "genome"}, Bound::speedup_at_least, 100},
    {KernelId::ibs, {"window", "genome"}, Bound::copy_speedup_at_least, 200, "avx512"},
    {KernelId::ibs, {"gene-rare", "gene"}, Bound::floor_ratio_at_most, 2.5},
    {KernelId::ibs, {"window", "genome"}, Bound::peer_speedup_at_least, 3},
    {KernelId::interaction, {"window", "genome"}, Bound::speedup_at_least, 100},
    {KernelId::interaction, {"window", "genome"}, Bound::copy_speedup_at_least, 200, "avx512"},
    {KernelId::interaction, {"gene-rare", "gene"}, Bound::floor_ratio_at_most, 2.5},
    {KernelId::interaction, {"gene-rare", "gene", "window", "genome"},
     Bound::peer_speedup_at_least, 5},
    {KernelId::weighted, {"window", "genome"}, Bound::speedup_at_least, 14},
    {KernelId::weighted, {"window", "genome"}, Bound::copy_speedup_at_least, 18, "avx512"},
    {KernelId::weighted, {"window", "genome"}, Bound::pair_markers_per_cycle_at_least, 5},
    {KernelId::weighted, {"gene-rare"}, Bound::floor_ratio_at_most, 3},
    {KernelId::weighted, {"gene"}, Bound::speedup_at_least, 10},
};

// Kernels are compared by id and shapes by the text of their names, so a target applies to every
// measurement of that kernel on a listed shape.
bool target_names(const Target& t, const Measurement& r) {
    if (t.kernel != r.kernel->id) return false;
    for (const char* s : t.shapes)
        if (s && std::strcmp(s, r.shape->name) == 0) return true;
    return false;
}

}  // namespace

void print_targets(const std::vector<Measurement>& rows, const Machine& machine) {
    std::vector<Cells> cells;
    for (const Target& t : targets) {
        for (const Measurement& r : rows) {
            if (!target_names(t, r)) continue;
            double measured = 0;
            // The verdict below uses the unrounded ratio while the table shows two decimals, so
            // 99.996 against a goal of 100 prints as 100.00 and is still not met. A value exactly
            // on the goal counts as met.
            bool met = false;
            std::string goal;
            switch (t.bound) {
                case Bound::speedup_at_least:
                    measured = r.literal_seconds / r.library_seconds;
                    met = measured >= t.value;
                    goal = format(">= %gx literal", t.value);
                    break;
                case Bound::copy_speedup_at_least: {
                    goal = format(">= %gx literal, ", t.value) + t.copy + " copy";
                    const CopyRun* copy = nullptr;
                    for (const CopyRun& c : r.copies)
                        if (std::strcmp(talvo::path_name(c.path), t.copy) == 0) copy = &c;
                    if (!copy) {
                        cells.push_back({r.kernel->name, r.shape->name, goal, "", "not judged (this CPU lacks the copy)"});
                        // Inside the switch, continue moves on to the next measurement and so
                        // skips the common push_back after it; a break would add a second line
                        // with a verdict on a measured value of 0.
                        continue;
                    }
                    measured = r.literal_seconds / copy->seconds;
                    met = measured >= t.value;
                    break;
                }
                case Bound::floor_ratio_at_most:
                    measured = r.library_seconds / r.memset_seconds;
                    met = measured <= t.value;
                    goal = format("<= %g x memset", t.value);
                    break;
                case Bound::peer_speedup_at_least:
                    // A peer that did not run gets no line at all, unlike a missing copy, which is
                    // listed as not judged.
                    if (!r.peer.ran) continue;
                    measured = r.peer.seconds / r.library_seconds;
                    met = measured >= t.value;
                    goal = format(">= %gx ", t.value) + r.peer_name;
                    // The ratio is still shown for information, but without a verdict, since the
                    // peer ran under other conditions than the goal assumes.
                    if (!r.peer.as_intended) {
                        cells.push_back({r.kernel->name, r.shape->name, goal, format("%.2f", measured),
                                         "not judged (peer not as intended)"});
                        continue;
                    }
                    break;
                case Bound::pair_markers_per_cycle_at_least:
                    measured = 1 / cycles_per_pair_marker(r.library_seconds, *r.kernel,
                                                          r.shape->n, r.shape->m, machine);
                    met = measured >= t.value;
                    goal = format(">= %g pair-markers/cycle", t.value);
                    break;
            }
            cells.push_back({r.kernel->name, r.shape->name, goal, format("%.2f", measured),
                             met ? "met" : "not met"});
        }
    }
    std::printf("Targets (reported, not asserted):\n\n");
    print_table({"kernel", "shape", "target", "measured", "status"}, cells);
}

void print_peer_checks(const std::vector<Measurement>& rows) {
    std::printf("Peers on the same genotypes:\n\n");
    for (const Measurement& r : rows)
        if (r.peer_name)
            std::printf("- %s, %s: %s\n", r.kernel->name, r.shape->name, r.peer.detail.c_str());
    std::printf("\n");
}

void print_scaling(const std::vector<ScalingRow>& rows, const Machine& machine) {
    std::vector<Cells> cells;
    const ScalingRow* base = nullptr;
    for (const ScalingRow& r : rows) {
        // The first row of each kernel becomes the reference for the rows after it, so its own
        // ratios are 1.00. Rows of one kernel must stand together: on a return to an earlier
        // kernel the reference would start afresh. Kernels are compared by address here, not by
        // id.
        if (!base || base->kernel != r.kernel) base = &r;
        const double work = pair_count(*r.kernel, r.n) * static_cast<double>(r.m);
        const double base_work = pair_count(*base->kernel, base->n) * static_cast<double>(base->m);
        // Where cost follows the work, the time ratio stays close to the pairs*M ratio and the
        // cycles per pair-marker stay level. Doubling M alone doubles the work ratio to 2.00;
        // doubling N brings it to about 4.
        cells.push_back({r.kernel->name, std::to_string(r.n), std::to_string(r.m),
                         format_seconds(r.seconds), format("%.2f", r.seconds / base->seconds),
                         format("%.2f", work / base_work),
                         format("%.3f", cycles_per_pair_marker(r.seconds, *r.kernel, r.n, r.m,
                                                               machine))});
    }
    std::printf("Cost grows as N^2*M: the library call at the window shape with N and M "
                "doubled (fresh genotypes of the same frequencies).\n\n");
    print_table({"kernel", "N", "M", "library", "time ratio", "pairs*M ratio", "cyc/pm"}, cells);
}

void print_scaling_check(const std::vector<ScalingCheck>& checks) {
    std::vector<Cells> cells;
    for (const ScalingCheck& c : checks)
        cells.push_back({c.kernel->name, format_seconds(c.full_seconds),
                         format_seconds(c.scaled_seconds) + " (" + std::to_string(c.rows) + " rows)",
                         format("%+.1f%%", 100 * (c.scaled_seconds / c.full_seconds - 1))});
    std::printf("Scaling the literal path by pairs, checked at the window shape (all rows, then "
                "the first rows, timed one after the other):\n\n");
    print_table({"kernel", "literal, all rows", "literal, scaled", "difference"}, cells);
}

}  // namespace bench
