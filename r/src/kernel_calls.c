/* One kernel for R, in one .Call, through the data layer (talvo_data.h).
 *
 * From an R object (talvo_r_kernel): an integer matrix is handed to the
 * layer as it is, marker-major (R's own column-major order); any other
 * object is converted once into the library's individual-major codes
 * (genotype_codes.c), in a C buffer that lives only for the call; values
 * that are no integer code at all go back to R code, which words them
 * (R/genotypes.R). The layer
 * checks the codes, the weights and the missing calls, settles them by the
 * policy and fills the kernel, packing blocks of markers straight from those
 * codes where the library would need a copy of them. From a source
 * (talvo_r_kernel_source): the layer reads the packed rows of the selection
 * block by block, never a matrix of codes.
 *
 * The N x N result is allocated once as an R matrix and written in place,
 * named and given its record of missing calls here, so that R never copies
 * it to change its attributes. A scan passes a store (kernel_store.c): the
 * kernel is then the store's, refilled where FUN kept no reference to it,
 * and stays out of the result list (an element of it would be one
 * reference more). */
#include "genotype_codes.h"
#include "native.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* KIND_CODES makes no kernel: it hands back the codes the kernel would see,
 * for a kernel function of the caller's own. */
enum kind { KIND_IBS = 0, KIND_WEIGHTED = 1, KIND_INTERACTION = 2, KIND_CODES = 3 };

static const char *policy_names[] = {"error", "mean", "drop", "pairwise"};

/* The codes buffer, owned by an external pointer so that it is freed even
 * when an R error leaves the call early (by its finalizer, then). */
static void release(SEXP guard) {
    free(R_ExternalPtrAddr(guard));
    R_ClearExternalPtr(guard);
}

static SEXP new_guard(void *memory) {
    SEXP guard = PROTECT(R_MakeExternalPtr(memory, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(guard, release, TRUE);
    UNPROTECT(1);
    return guard;
}

/* The counts of individuals and markers, from the object itself; they must
 * describe its values. */
static void source_shape(SEXP source, int layout, int n_given, R_xlen_t *n,
                         R_xlen_t *m) {
    if (layout == LAYOUT_DENSE) {
        SEXP dim = getAttrib(source, R_DimSymbol);
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
            errorcall(R_NilValue, "talvo: 'G' has no dimensions of its own");
        *n = INTEGER(dim)[0];
        *m = INTEGER(dim)[1];
        if (*n != n_given || XLENGTH(source) != *n * *m)
            errorcall(R_NilValue, "'G' holds %lld values, not the %d x %lld "
                      "its dimensions say", (long long)XLENGTH(source),
                      n_given, (long long)*m);
    } else if (layout == LAYOUT_COLUMNS) {
        *n = n_given;
        *m = XLENGTH(source);
        for (R_xlen_t k = 0; k < *m; k++)
            if (XLENGTH(VECTOR_ELT(source, k)) != *n)
                errorcall(R_NilValue, "column %lld of 'G' has %lld values, "
                          "not one per row (%lld)", (long long)k + 1,
                          (long long)XLENGTH(VECTOR_ELT(source, k)), (long long)*n);
    } else {
        SEXP dim = VECTOR_ELT(source, 3);
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != n_given)
            errorcall(R_NilValue, "'G' is not a valid dgCMatrix (its Dim slot)");
        *n = INTEGER(dim)[0];
        *m = INTEGER(dim)[1];
    }
    if (*n < 0 || *m < 0 || *n > INT_MAX || *m > INT_MAX)
        errorcall(R_NilValue, "talvo: 'G' has impossible dimensions");
}

/* The options of one call, as R code passes them (checked there). */
static talvo_kernel_options options_of(int kind, SEXP missing, SEXP codes, SEXP count,
                                       SEXP weights, SEXP underivable) {
    talvo_kernel_options o;
    memset(&o, 0, sizeof o);
    o.kernel = kind == KIND_CODES ? TALVO_KERNEL_IBS : kind;
    o.missing = asInteger(missing);
    o.codes = asInteger(codes);
    o.count = asInteger(count);
    o.weights = weights == R_NilValue ? NULL : REAL(weights);
    o.underivable = asInteger(underivable);
    return o;
}

/* Room for the report of m markers, from R's transient memory. */
struct report_room {
    talvo_kernel_report report;
    R_xlen_t m;
};

static void report_room(struct report_room *r, R_xlen_t m, int weighted, int from_source) {
    memset(r, 0, sizeof *r);
    r->m = m;
    size_t cells = m > 0 ? (size_t)m : 1;
    r->report.missing_calls = (int64_t *)R_alloc(cells, sizeof(int64_t));
    r->report.fill_codes = (int32_t *)R_alloc(cells, sizeof(int32_t));
    r->report.marker_use = (uint8_t *)R_alloc(cells, 1);
    if (weighted)
        r->report.weights = (double *)R_alloc(cells, sizeof(double));
    if (from_source)
        r->report.counted_allele2 = (uint8_t *)R_alloc(cells, 1);
}

static SEXP report_out(const struct report_room *r) {
    static const char *names[] = {"missing_calls", "fill_codes", "marker_use", "weights",
                                  "counted_allele2", "total_missing", "markers_with_missing",
                                  "markers_used", "weight_total", "path", "threads"};
    const talvo_kernel_report *p = &r->report;
    const R_xlen_t m = r->m;
    SEXP out = PROTECT(talvo_r_named_list(11, names));
    SEXP calls = allocVector(REALSXP, m);
    SET_VECTOR_ELT(out, 0, calls);
    SEXP fill = allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 1, fill);
    SEXP use = allocVector(INTSXP, m);
    SET_VECTOR_ELT(out, 2, use);
    for (R_xlen_t k = 0; k < m; k++) {
        REAL(calls)[k] = (double)p->missing_calls[k];
        INTEGER(fill)[k] = p->fill_codes[k] < 0 ? NA_INTEGER : p->fill_codes[k];
        INTEGER(use)[k] = p->marker_use[k];
    }
    if (p->weights != NULL) {
        SEXP w = allocVector(REALSXP, m);
        SET_VECTOR_ELT(out, 3, w);
        if (m > 0)
            memcpy(REAL(w), p->weights, (size_t)m * sizeof(double));
    }
    if (p->counted_allele2 != NULL) {
        SEXP a2 = allocVector(LGLSXP, m);
        SET_VECTOR_ELT(out, 4, a2);
        for (R_xlen_t k = 0; k < m; k++)
            LOGICAL(a2)[k] = p->counted_allele2[k] != 0;
    }
    SET_VECTOR_ELT(out, 5, ScalarReal((double)p->total_missing));
    SET_VECTOR_ELT(out, 6, ScalarReal((double)p->markers_with_missing));
    SET_VECTOR_ELT(out, 7, ScalarReal((double)p->markers_used));
    SET_VECTOR_ELT(out, 8, ScalarReal(p->weight_total));
    SET_VECTOR_ELT(out, 9, ScalarInteger(p->path));
    SET_VECTOR_ELT(out, 10, ScalarInteger(p->threads));
    UNPROTECT(1);
    return out;
}

/* 1-based indices of the markers whose entry in `use` is `what` (or, for
 * what < 0, which have missing calls). */
static SEXP markers_where(const struct report_room *r, int what) {
    R_xlen_t hits = 0;
    for (R_xlen_t k = 0; k < r->m; k++)
        hits += what < 0 ? r->report.missing_calls[k] > 0 : r->report.marker_use[k] == what;
    SEXP out = PROTECT(allocVector(INTSXP, hits));
    for (R_xlen_t k = 0, t = 0; k < r->m; k++)
        if (what < 0 ? r->report.missing_calls[k] > 0 : r->report.marker_use[k] == what)
            INTEGER(out)[t++] = (int)k + 1;
    UNPROTECT(1);
    return out;
}

/* What attr(kernel, "missing") records: list(policy, calls, markers, dropped). */
static SEXP missing_record(const struct report_room *r, int policy) {
    static const char *names[] = {"policy", "calls", "markers", "dropped"};
    const double calls = (double)r->report.total_missing;
    SEXP record = PROTECT(talvo_r_named_list(4, names));
    SET_VECTOR_ELT(record, 0, mkString(policy_names[policy]));
    SET_VECTOR_ELT(record, 1, calls <= INT_MAX ? ScalarInteger((int)calls) : ScalarReal(calls));
    SET_VECTOR_ELT(record, 2, markers_where(r, -1));
    SET_VECTOR_ELT(record, 3, markers_where(r, TALVO_MARKER_DROPPED));
    UNPROTECT(1);
    return record;
}

/* The N x N kernel: fresh, or the store's. */
static SEXP kernel_matrix(R_xlen_t n, SEXP store, int *reused) {
    char what[160], failure[480];
    snprintf(what, sizeof what, "the kernel would be %lld x %lld", (long long)n, (long long)n);
    *reused = 0;
    SEXP kernel = store == R_NilValue
                      ? talvo_alloc_kernel((int)n, what, failure, sizeof failure)
                      : talvo_store_kernel(store, (int)n, what, failure, sizeof failure, reused);
    if (kernel == R_NilValue)
        talvo_r_fail_memory(failure);
    return kernel;
}

/* Names and record on the filled kernel; the call's result list. */
static SEXP finish(SEXP kernel, SEXP store, int reused, SEXP ids, const struct report_room *r,
                   int policy, const struct scan *conversion) {
    if (ids != R_NilValue) {
        SEXP dimnames = PROTECT(allocVector(VECSXP, 2));
        SET_VECTOR_ELT(dimnames, 0, ids);
        SET_VECTOR_ELT(dimnames, 1, ids);
        setAttrib(kernel, R_DimNamesSymbol, dimnames);
        UNPROTECT(1);
    }
    if (r->report.total_missing > 0)
        setAttrib(kernel, install("missing"), missing_record(r, policy));
    /* How G reached the layer (for the tests): read in place, or converted,
     * so many codes by the SSE2 blocks. */
    static const char *names[] = {"kernel", "report", "reused", "vector_codes", "in_place"};
    SEXP out = PROTECT(talvo_r_named_list(5, names));
    if (store == R_NilValue)
        SET_VECTOR_ELT(out, 0, kernel);
    SET_VECTOR_ELT(out, 1, report_out(r));
    SET_VECTOR_ELT(out, 2, ScalarLogical(reused));
    SET_VECTOR_ELT(out, 3, ScalarReal(conversion ? conversion->vector_codes : 0));
    SET_VECTOR_ELT(out, 4, ScalarLogical(conversion ? conversion->in_place : 0));
    UNPROTECT(1);
    return out;
}

/* The conversion's problems, for R code to word: list(problems), a 3 x 4
 * matrix of count, first (k * N + i) and value per kind of problem. */
static SEXP conversion_problems(const struct scan *s) {
    SEXP problems = PROTECT(allocVector(REALSXP, 3 * N_PROBLEMS));
    for (int p = 0; p < N_PROBLEMS; p++) {
        REAL(problems)[3 * p] = s->problems[p].count;
        REAL(problems)[3 * p + 1] = (double)s->problems[p].first;
        REAL(problems)[3 * p + 2] = s->problems[p].value;
    }
    static const char *names[] = {"problems"};
    SEXP out = PROTECT(talvo_r_named_list(1, names));
    SET_VECTOR_ELT(out, 0, problems);
    UNPROTECT(2);
    return out;
}

static void text_labels(SEXP labels, talvo_column *column, const talvo_column **out) {
    *out = NULL;
    if (labels == R_NilValue)
        return;
    talvo_r_column_in(labels, 0, column);
    *out = column;
}

SEXP talvo_r_kernel(SEXP kind_, SEXP source, SEXP layout_, SEXP n_, SEXP codes_,
                    SEXP missing, SEXP weights, SEXP underivable, SEXP threads, SEXP ids,
                    SEXP marker_ids, SEXP store) {
    const int kind = asInteger(kind_), layout = asInteger(layout_);
    R_xlen_t n, m;
    source_shape(source, layout, asInteger(n_), &n, &m);
    if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != m))
        errorcall(R_NilValue, "talvo: %lld double weights expected", (long long)m);
    if (ids != R_NilValue && (TYPEOF(ids) != STRSXP || XLENGTH(ids) != n))
        errorcall(R_NilValue, "talvo: one id per individual expected");
    if (marker_ids != R_NilValue && (TYPEOF(marker_ids) != STRSXP || XLENGTH(marker_ids) != m))
        errorcall(R_NilValue, "talvo: one id per marker expected");
    if (store != R_NilValue && TYPEOF(store) != ENVSXP)
        errorcall(R_NilValue, "talvo: a kernel store is an environment");

    const size_t cells = (size_t)n * (size_t)m;
    char what[160], failure[480];
    snprintf(what, sizeof what, "the codes would be %lld individuals x %lld markers",
             (long long)n, (long long)m);
    struct scan s;
    memset(&s, 0, sizeof s);
    s.n = n;
    s.m = m;
    const int *codes = talvo_codes_in_place(source, layout);
    SEXP guard = R_NilValue;
    if (codes != NULL) {
        s.in_place = 1;
    } else {
        int *converted = talvo_alloc_codes((R_xlen_t)cells, what, failure, sizeof failure);
        if (converted == NULL)
            talvo_r_fail_memory(failure);
        guard = new_guard(converted);
        codes = converted;
    }
    PROTECT(guard);
    if (!s.in_place)
        talvo_transpose(&s, source, layout, (int *)R_ExternalPtrAddr(guard));
    for (int p = 0; p < N_PROBLEMS; p++)
        if (s.problems[p].count > 0) {
            if (guard != R_NilValue)
                release(guard);
            UNPROTECT(1);
            return conversion_problems(&s);
        }

    talvo_column marker_column, individual_column;
    talvo_genotypes g;
    memset(&g, 0, sizeof g);
    g.codes = codes;
    g.individuals = n;
    g.markers = m;
    g.use_missing_code = 1;
    g.missing_code = NA_INTEGER;
    g.layout = s.in_place ? TALVO_MARKER_MAJOR : TALVO_INDIVIDUAL_MAJOR;
    text_labels(marker_ids, &marker_column, &g.marker_labels);
    text_labels(ids, &individual_column, &g.individual_labels);
    const talvo_kernel_options o =
        options_of(kind, missing, codes_, ScalarInteger(0), weights, underivable);
    struct report_room r;
    report_room(&r, m, kind == KIND_WEIGHTED, 0);
    struct r_host h;
    talvo_r_host(&h, threads);
    talvo_status status;

    if (kind == KIND_CODES) {
        /* The settled codes, N x M', in the layout of the codes given. */
        int *settled = talvo_alloc_codes((R_xlen_t)cells, what, failure, sizeof failure);
        if (settled == NULL) {
            if (guard != R_NilValue)
                release(guard);
            talvo_r_fail_memory(failure);
        }
        SEXP settled_guard = PROTECT(new_guard(settled));
        int code = talvo_settle_codes(&g, &o, settled, &r.report, &h.host, &status);
        if (guard != R_NilValue)
            release(guard);
        if (code != TALVO_OK) {
            release(settled_guard);
            talvo_r_fail(&status);
        }
        const R_xlen_t used = (R_xlen_t)r.report.markers_used;
        static const char *names[] = {"codes", "report"};
        SEXP out = PROTECT(talvo_r_named_list(2, names));
        SEXP matrix = allocMatrix(INTSXP, (int)n, (int)used);
        SET_VECTOR_ELT(out, 0, matrix);
        int *to = INTEGER(matrix);
        if (s.in_place) {
            if (used * n > 0)
                memcpy(to, settled, (size_t)(used * n) * sizeof(int));
        } else {
            for (R_xlen_t k = 0; k < used; k++) /* individual-major, into R's order */
                for (R_xlen_t i = 0; i < n; i++)
                    to[k * n + i] = settled[i * used + k];
        }
        release(settled_guard);
        if (r.report.total_missing > 0)
            setAttrib(matrix, install("missing"), missing_record(&r, o.missing));
        SET_VECTOR_ELT(out, 1, report_out(&r));
        UNPROTECT(3);
        return out;
    }

    int reused;
    SEXP kernel = kernel_matrix(n, store, &reused);
    PROTECT(kernel);
    int code = talvo_kernel_codes(&g, &o, REAL(kernel), &r.report, &h.host, &status);
    if (guard != R_NilValue)
        release(guard);
    if (code != TALVO_OK)
        talvo_r_fail(&status);
    SEXP out = finish(kernel, store, reused, ids, &r, o.missing, &s);
    UNPROTECT(2);
    return out;
}

SEXP talvo_r_kernel_source(SEXP pointer, SEXP kind_, SEXP individuals, SEXP markers,
                           SEXP missing, SEXP count, SEXP weights, SEXP underivable,
                           SEXP threads, SEXP ids, SEXP store) {
    talvo_source *source = talvo_r_source(pointer);
    const int kind = asInteger(kind_);
    talvo_selection sel;
    memset(&sel, 0, sizeof sel);
    sel.individuals = talvo_r_indices(individuals, &sel.n_individuals);
    sel.markers = talvo_r_indices(markers, &sel.n_markers);
    const int64_t n = sel.individuals ? sel.n_individuals : talvo_source_individuals(source);
    const int64_t m = sel.markers ? sel.n_markers : talvo_source_markers(source);
    if (n > INT_MAX)
        errorcall(R_NilValue, "a kernel of %lld individuals is beyond R's matrices",
                  (long long)n);
    if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != m))
        errorcall(R_NilValue, "talvo: %lld double weights expected", (long long)m);
    if (ids != R_NilValue && (TYPEOF(ids) != STRSXP || XLENGTH(ids) != n))
        errorcall(R_NilValue, "talvo: one id per individual expected");
    const talvo_kernel_options o =
        options_of(kind, missing, ScalarInteger(TALVO_CODES_GENOTYPE), count, weights,
                   underivable);
    struct report_room r;
    report_room(&r, (R_xlen_t)m, kind == KIND_WEIGHTED, 1);
    struct r_host h;
    talvo_r_host(&h, threads);
    talvo_status status;
    int reused;
    SEXP kernel = PROTECT(kernel_matrix((R_xlen_t)n, store, &reused));
    talvo_r_check(talvo_kernel_source(source, &sel, &o, REAL(kernel), &r.report, &h.host,
                                      &status), &status);
    SEXP out = finish(kernel, store, reused, ids, &r, o.missing, NULL);
    UNPROTECT(1);
    return out;
}
