// The C entry points of kernels (talvo_data.h): in-memory codes settled and
// handed to the library's three functions, or to the kernel engine for the
// pairwise policy and for sources.
#include <cstdint>

#include "api/engine_entry.h"
#include "api/guarded.h"
#include "api/handles.h"
#include "checks/weights.h"
#include "core/exactness.h"
#include "messages/data_error.h"
#include "missing/settle.h"
#include "talvo.h"

using namespace talvo::data;

namespace {

CodesView codes_view(const talvo_genotypes *g, const Dialect &d) {
    if (g == nullptr) fail(TALVO_VALUE, "no genotypes given (NULL)");
    if (g->individuals < 0 || g->markers < 0) fail(TALVO_VALUE, "negative counts of individuals or markers");
    if (g->individuals > INT32_MAX || g->markers > INT32_MAX)
        fail(TALVO_VALUE, "%s has %lld individuals and %lld markers; the library counts each in 32 bits, so at most "
                          "2147483647", d.argument("G").c_str(), static_cast<long long>(g->individuals),
             static_cast<long long>(g->markers));
    if (g->markers == 0) fail(TALVO_VALUE, "%s has no markers: the kernels need at least one", d.argument("G").c_str());
    if (g->individuals > 0 && g->codes == nullptr) fail(TALVO_VALUE, "no codes given (NULL)");
    if (g->layout != TALVO_INDIVIDUAL_MAJOR && g->layout != TALVO_MARKER_MAJOR)
        fail(TALVO_VALUE, "unknown layout %d of the codes (TALVO_INDIVIDUAL_MAJOR or TALVO_MARKER_MAJOR)", g->layout);
    CodesView v;
    v.codes = g->codes;
    v.n = g->individuals;
    v.m = g->markers;
    v.mask = g->mask;
    v.use_code = g->use_missing_code != 0;
    v.code = g->missing_code;
    v.marker_major = g->layout == TALVO_MARKER_MAJOR;
    return v;
}

// Whether the kernel engine computes the kernel of these codes 0..2: under
// PAIRWISE always; otherwise where missing calls are filled or their markers
// dropped, which the library could only see in a copy of the codes made for
// it, while the engine packs them block by block from the caller's array.
// Codes without a missing call go to the library, faster than the engine
// even when marker-major codes must first be transposed into a copy for it
// (IBS of 1000 x 28 501 codes: 0.13 s against 0.23 s); so does the
// interaction kernel of more markers than the engine computes (2^25).
bool engine_computes(const CodesView &g, const CodeTallies &t, const talvo_kernel_options &o) {
    if (o.missing == TALVO_MISSING_PAIRWISE) return true;
    if (o.kernel == TALVO_KERNEL_INTERACTION && !talvo::interaction_integer_exact(static_cast<int32_t>(g.m), 2))
        return false;
    return t.total_missing > 0 && o.missing != TALVO_MISSING_ERROR;  // ERROR refuses them either way
}

void library_kernel(const Settled &s, int64_t n, const talvo_kernel_options &o, double *kernel,
                    talvo_kernel_report *report) {
    const int32_t n32 = static_cast<int32_t>(n), m32 = static_cast<int32_t>(s.used.size());
    if (o.kernel == TALVO_KERNEL_IBS) {
        Kernel_IBS(s.codes, &n32, &m32, kernel);
    } else if (o.kernel == TALVO_KERNEL_INTERACTION) {
        Kernel_2wayIX(s.codes, &n32, &m32, kernel);
    } else {
        // With the flag at 1 the library only reads the weights.
        std::vector<double> w = s.weights;
        const int32_t given = s.weights_given ? 1 : 0;
        Kernel_IBS_Weight(s.codes, &n32, &m32, &given, w.data(), kernel);
        if (report != nullptr) {
            double total = 0.0;  // as the library forms it, in marker order
            for (double v : w) total += v;
            report->weight_total = total;
            if (report->weights != nullptr)
                for (size_t j = 0; j < s.used.size(); ++j) report->weights[s.used[j]] = w[j];
        }
    }
}

}  // namespace

extern "C" {

int talvo_kernel_codes(const talvo_genotypes *genotypes, const talvo_kernel_options *options, double *kernel,
                       talvo_kernel_report *report, const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Dialect d(host);
        if (options == nullptr) fail(TALVO_VALUE, "no kernel options given (NULL)");
        check_options(*options, false, d);
        const CodesView g = codes_view(genotypes, d);
        if (g.n > 0 && kernel == nullptr) fail(TALVO_VALUE, "no room given for the kernel (NULL)");
        const Names markers(genotypes->marker_labels, g.m, "marker", d);
        const Names individuals(genotypes->individual_labels, g.n, "individual", d);
        const bool pairwise = options->missing == TALVO_MISSING_PAIRWISE;
        if (pairwise && options->codes == TALVO_CODES_ANY)
            fail(TALVO_VALUE, "%s is computed from genotype codes 0, 1, 2 (each pair counts the markers called in "
                              "both); %s passes other codes to the library, which knows no missing calls: use %s "
                              "with %s, or mark the calls and choose %s or %s",
                 d.setting("missing", "pairwise").c_str(), d.setting("codes", "any").c_str(),
                 d.setting("missing", "pairwise").c_str(), d.setting("codes", "genotype").c_str(),
                 d.setting("missing", "mean").c_str(), d.setting("missing", "drop").c_str());
        Poll poll(host);
        const CodeTallies t = scan_codes(g, poll);
        if (options->codes == TALVO_CODES_GENOTYPE && engine_computes(g, t, *options)) {
            report_tallies(t, g.m, report);
            check_genotype_codes(t, g, markers, individuals, pairwise);
            if (options->kernel == TALVO_KERNEL_WEIGHTED_IBS && options->weights != nullptr)
                check_supplied_weights(options->weights, g.m, d);
            kernel_of_codes(g, *options, markers, individuals, kernel, report, host);
            return;
        }
        const Settled s = settle(g, *options, markers, individuals, report, nullptr, poll, &t);
        poll();
        library_kernel(s, g.n, *options, kernel, report);
        if (report != nullptr) {
            report->path = 0;  // the library's own function
            report->threads = 1;
        }
    });
}

int talvo_settle_codes(const talvo_genotypes *genotypes, const talvo_kernel_options *options, int32_t *codes,
                       talvo_kernel_report *report, const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Dialect d(host);
        if (options == nullptr) fail(TALVO_VALUE, "no kernel options given (NULL)");
        check_options(*options, false, d);
        if (options->missing == TALVO_MISSING_PAIRWISE)
            fail(TALVO_VALUE, "with %s each pair uses its own markers: there are no codes for all pairs at once",
                 d.setting("missing", "pairwise").c_str());
        const CodesView g = codes_view(genotypes, d);
        if (g.n > 0 && codes == nullptr) fail(TALVO_VALUE, "no room given for the codes (NULL)");
        const Names markers(genotypes->marker_labels, g.m, "marker", d);
        const Names individuals(genotypes->individual_labels, g.n, "individual", d);
        Poll poll(host);
        const Settled s = settle(g, *options, markers, individuals, report, codes, poll);
        if (report != nullptr && s.weights_given && report->weights != nullptr)
            for (size_t j = 0; j < s.used.size(); ++j) report->weights[s.used[j]] = s.weights[j];
    });
}

int talvo_kernel_source(talvo_source *source, const talvo_selection *selection,
                        const talvo_kernel_options *options, double *kernel, talvo_kernel_report *report,
                        const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] {
        const Source &s = source_of(source);
        const Dialect d(host);
        if (options == nullptr) fail(TALVO_VALUE, "no kernel options given (NULL)");
        check_options(*options, true, d);
        const Selection sel(s, selection, d);
        // As for in-memory codes: no markers, no kernel (the engine would
        // give NaN and 1.0 for every pair).
        if (sel.m == 0) fail(TALVO_VALUE, "the genotypes chosen have no markers: the kernels need at least one");
        if (sel.n > 0 && kernel == nullptr) fail(TALVO_VALUE, "no room given for the kernel (NULL)");
        if (options->kernel == TALVO_KERNEL_WEIGHTED_IBS && options->weights != nullptr)
            check_supplied_weights(options->weights, sel.m, d);
        s.check_unchanged(nullptr);
        kernel_of_source(s, sel, *options, kernel, report, host);
        // A file rewritten in place during the call gave some rows from its
        // new bytes: refused rather than a kernel of the two mixed.
        s.check_unchanged(nullptr);
    });
}

int talvo_check_weights(const double *weights, int64_t m, const talvo_host *host, talvo_status *status) {
    return guarded(status, [&] { check_supplied_weights(weights, m, Dialect(host)); });
}

}  // extern "C"
