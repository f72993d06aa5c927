// The kernel entry points' road into the kernel engine (kernels/engine.h):
// a source's rows, or in-memory codes packed block by block, with the options and the
// report of talvo_data.h mapped onto the engine's request and report, and
// its outcomes turned into the layer's messages, worded as for in-memory
// codes (missing/refusals.h).
#include <cstring>
#include <string>
#include <vector>

#include "api/engine_entry.h"
#include "checks/weights.h"
#include "kernels/engine.h"
#include "kernels/memory_rows.h"
#include "messages/data_error.h"
#include "messages/text.h"
#include "missing/refusals.h"

namespace talvo {
namespace data {
namespace {

// A source's rows as the engine reads them; a failed read carries the
// source's status and message.
class SourceRows final : public PackedRows {
public:
    explicit SourceRows(const Source &source) : source_(source) {}
    int64_t individuals() const override { return source_.individuals(); }
    int64_t markers() const override { return source_.markers(); }
    bool read(const int64_t *markers, int64_t count, uint8_t *out, Failure *failure) override {
        try {
            source_.read_packed(markers, count, out);
            return true;
        } catch (const DataError &error) {
            failure->reader_code = error.code();
            std::strncpy(failure->message, error.what(), sizeof failure->message - 1);
            failure->message[sizeof failure->message - 1] = '\0';
            return false;
        }
    }

private:
    const Source &source_;
};

// The call's per-marker report, in arrays of its own where the caller
// passed none (the messages need them), copied out at the end.
struct MarkerArrays {
    std::vector<int64_t> missing;
    std::vector<int32_t> fill;
    std::vector<uint8_t> use, allele2, underivable;
    std::vector<double> weights;
    explicit MarkerArrays(int64_t m)
        : missing(static_cast<size_t>(m)), fill(static_cast<size_t>(m)), use(static_cast<size_t>(m)),
          allele2(static_cast<size_t>(m)), underivable(static_cast<size_t>(m)), weights(static_cast<size_t>(m)) {}
};

// Who the messages name: the selection's positions turned into the
// source's own (`to_source`, nullptr for the identity), with their ids.
struct Naming {
    const Names &markers, &individuals;
    const int64_t *marker_index, *individual_index;
    std::string subject;
    int64_t marker(int64_t j) const { return marker_index ? marker_index[j] : j; }
    int64_t individual(int64_t r) const { return individual_index ? individual_index[r] : r; }
};

// The source's positions of the selection's markers j where hit(j).
template <class Hit>
std::vector<int64_t> where(size_t m, const Naming &who, Hit hit) {
    std::vector<int64_t> out;
    for (size_t j = 0; j < m; ++j)
        if (hit(j)) out.push_back(who.marker(static_cast<int64_t>(j)));
    return out;
}

[[noreturn]] void refuse(Outcome outcome, const Failure &f, const Report &report, const MarkerArrays &a,
                         const Naming &who, int64_t n, int64_t m) {
    const Dialect &d = who.markers.dialect();
    switch (outcome) {
    case Outcome::reader: throw DataError(f.reader_code, f.message);
    case Outcome::bad_request: throw DataError(TALVO_VALUE, f.message);
    case Outcome::index: throw DataError(TALVO_INDEX, f.message[0] ? f.message : "an index out of range");
    case Outcome::memory: throw DataError(TALVO_MEMORY, "out of memory for the kernel's blocks of markers");
    case Outcome::interrupted: throw DataError(TALVO_INTERRUPTED, "interrupted");
    case Outcome::missing_calls:
        refuse_missing_calls(who.subject, report.total_missing,
                             where(a.missing.size(), who, [&](size_t j) { return a.missing[j] > 0; }),
                             who.individual(f.individual), who.marker(f.marker), who.markers, who.individuals);
    case Outcome::no_mean:
        refuse_no_mean(where(a.missing.size(), who, [&](size_t j) { return a.missing[j] == n; }), who.markers);
    case Outcome::none_kept:
        if (report.markers_with_missing == m) refuse_none_left(who.subject, report.total_missing, d);
        fail(TALVO_VALUE, "no marker is left once those whose weights cannot be derived are left out (%s): pass "
                          "weights",
             who.markers.some(where(a.use.size(), who, [&](size_t j) { return a.use[j] == kMarkerLeftOut; })).c_str());
    case Outcome::underivable: {
        // With codes 0..2 from packed rows a weight fails only on a sum of 0.
        const std::vector<int64_t> bad = where(a.underivable.size(), who, [&](size_t j) { return a.underivable[j] != 0; });
        std::vector<int64_t> sums(static_cast<size_t>(bad.back()) + 1, 1);
        for (int64_t k : bad) sums[static_cast<size_t>(k)] = 0;
        refuse_underivable(bad, sums, who.markers, d.setting("underivable", "leave_out").c_str());
    }
    case Outcome::too_many_markers:
        fail(TALVO_VALUE, "the interaction kernel is computed exactly for at most 33554432 markers per call (2^25); "
                          "%s are too many: split them", count(m, "marker").c_str());
    default: fail(TALVO_VALUE, "the kernel engine stopped (outcome %d) with %lld individuals", static_cast<int>(outcome),
                  static_cast<long long>(n));
    }
}

void run(PackedRows &rows, const int64_t *individuals, int64_t n, const int64_t *markers, int64_t m,
         const talvo_kernel_options &o, double *kernel, talvo_kernel_report *out, const talvo_host *host,
         const Naming &who) {
    Request rq;
    rq.rows = &rows;
    rq.individuals = individuals;
    rq.n = n;
    rq.markers = markers;
    rq.m = m;
    rq.kind = static_cast<KernelKind>(o.kernel);
    rq.missing = static_cast<MissingPolicy>(o.missing);
    rq.counted = static_cast<CountedAllele>(o.count);
    rq.weights = o.weights;
    rq.underivable = static_cast<Underivable>(o.underivable);
    rq.kernel = kernel;
    if (host != nullptr) {
        rq.threads = host->threads > 0 ? host->threads : 1;
        rq.cancel = host->cancel;
        rq.interrupted = host->interrupted;
        rq.context = host->context;
    }
    MarkerArrays a(m);
    Report report;
    report.missing_calls = a.missing.data();
    report.fill_codes = a.fill.data();
    report.marker_use = a.use.data();
    report.counted_allele2 = a.allele2.data();
    report.weights = a.weights.data();
    report.underivable = a.underivable.data();
    Failure failure;
    const Outcome outcome = compute_kernel(rq, &report, &failure);
    if (out != nullptr) {
        const size_t bytes = static_cast<size_t>(m);
        if (out->missing_calls) std::memcpy(out->missing_calls, a.missing.data(), bytes * sizeof(int64_t));
        if (out->fill_codes) std::memcpy(out->fill_codes, a.fill.data(), bytes * sizeof(int32_t));
        if (out->marker_use) std::memcpy(out->marker_use, a.use.data(), bytes);
        if (out->counted_allele2) std::memcpy(out->counted_allele2, a.allele2.data(), bytes);
        if (out->weights) std::memcpy(out->weights, a.weights.data(), bytes * sizeof(double));
        out->total_missing = report.total_missing;
        out->markers_with_missing = report.markers_with_missing;
        out->markers_used = report.markers_used;
        out->path = static_cast<int32_t>(report.path);
        out->threads = report.threads;
        out->weight_total = report.weight_total;  // the weights used, in marker order (not pairwise)
    }
    if (outcome != Outcome::ok) refuse(outcome, failure, report, a, who, n, m);
    // Supplied weights: their total over the markers used, as for in-memory codes.
    if (o.kernel == TALVO_KERNEL_WEIGHTED_IBS && o.weights != nullptr && o.missing != TALVO_MISSING_PAIRWISE) {
        std::vector<int64_t> used;
        for (int64_t k = 0; k < m; ++k)
            if (a.use[static_cast<size_t>(k)] == kMarkerUsed) used.push_back(k);
        check_weight_total(weight_total(o.weights, used), static_cast<int64_t>(used.size()),
                           static_cast<int64_t>(used.size()) != m);
    }
}

}  // namespace

void kernel_of_source(const Source &source, const Selection &sel, const talvo_kernel_options &options,
                      double *kernel, talvo_kernel_report *report, const talvo_host *host) {
    const Dialect d(host);
    const Names markers(source.markers_table().find("id"), "marker", d);
    const Names individuals(source.individuals_table().find("id"), "individual", d);
    const Naming who{markers, individuals, sel.markers, sel.individuals, "the genotypes chosen"};
    SourceRows rows(source);
    run(rows, sel.individuals, sel.n, sel.markers, sel.m, options, kernel, report, host, who);
}

void kernel_of_codes(const CodesView &g, const talvo_kernel_options &options, const Names &markers,
                     const Names &individuals, double *kernel, talvo_kernel_report *report, const talvo_host *host) {
    // Missing calls by the mask and, with R's NA, by their code: read as the
    // rows are packed, straight from the caller's codes in their layout.
    MemoryRows by_mask(g.codes, g.mask, g.n, g.m, g.marker_major);
    MemoryRows by_code(g.codes, g.mask, g.code, g.n, g.m, g.marker_major);
    PackedRows &rows = g.use_code ? static_cast<PackedRows &>(by_code) : by_mask;
    const Naming who{markers, individuals, nullptr, nullptr, markers.dialect().argument("G")};
    talvo_kernel_options o = options;
    o.count = TALVO_COUNT_A1;
    run(rows, nullptr, g.n, nullptr, g.m, o, kernel, report, host, who);
}

}  // namespace data
}  // namespace talvo
