/* One kernel for R, in one .Call: the user's genotypes are converted once
 * into the codes the library reads (genotype_codes.c), into a C buffer that
 * lives only for the call; missing calls are filled or their markers dropped
 * in that buffer; the checks that need the codes run on what the conversion
 * counted; then the N x N result is allocated once as an R matrix (a long
 * vector where N^2 exceeds 2^31 - 1), named, and filled in place by the
 * library. When anything is refused, no kernel is made and the counts go
 * back to the R code, which says in the user's terms what is wrong. A scan
 * passes a store (kernel_store.c): the kernel is then the store's, refilled
 * where FUN kept no reference to it, and stays out of the result list (an
 * element of it would be one reference more). */
#include "genotype_codes.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "talvo.h"

/* KIND_CODES makes no kernel: it hands back the codes, as the kernels would
 * see them, for a kernel function of the caller's own. */
enum kind { KIND_IBS = 0, KIND_WEIGHTED = 1, KIND_INTERACTION = 2, KIND_CODES = 3 };

/* The call's C buffers, owned by an external pointer so that they are freed
 * even when an R error leaves the call early (by its finalizer, then). */
struct workspace {
    int *codes;
    int64_t *sums;
    int *missing, *outside;
};

static void release(SEXP guard) {
    struct workspace *w = R_ExternalPtrAddr(guard);
    if (w == NULL)
        return;
    free(w->codes);
    free(w->sums);
    free(w->missing);
    free(w->outside);
    free(w);
    R_ClearExternalPtr(guard);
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

/* The fields of the result, in order. */
enum field {
    F_KERNEL, F_WEIGHTS, F_CALLS, F_MISSING_AT, F_MISSING_CALLS, F_FILL,
    F_OUTSIDE_AT, F_PROBLEMS, F_KEPT, F_SUM_AT, F_SUM_EXACT, F_TOTAL,
    F_MARKERS, F_CODES, F_VECTOR_CODES, F_REUSED, N_FIELDS
};
static const char *field_names[N_FIELDS] = {
    "kernel", "weights", "calls", "missing_at", "missing_calls", "fill",
    "outside_at", "problems", "kept", "sum_at", "sum_exact", "total", "markers",
    "codes", "vector_codes", "reused"};

static SEXP new_result(void) {
    SEXP result = PROTECT(allocVector(VECSXP, N_FIELDS));
    SEXP names = PROTECT(allocVector(STRSXP, N_FIELDS));
    for (int f = 0; f < N_FIELDS; f++)
        SET_STRING_ELT(names, f, mkChar(field_names[f]));
    setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(2);
    return result;
}

/* The problems and per-marker counts of the conversion into the result;
 * returns whether they refuse the call. */
static int report_scan(SEXP result, const struct scan *s, int any_codes,
                       const char *policy) {
    SEXP problems = PROTECT(allocVector(REALSXP, 3 * N_PROBLEMS));
    int refused = 0;
    for (int p = 0; p < N_PROBLEMS; p++) {
        REAL(problems)[3 * p] = s->problems[p].count;
        REAL(problems)[3 * p + 1] = (double)s->problems[p].first;
        REAL(problems)[3 * p + 2] = s->problems[p].value;
        if (s->problems[p].count > 0 && (p != OUTSIDE || !any_codes))
            refused = 1;
    }
    SET_VECTOR_ELT(result, F_PROBLEMS, problems);
    UNPROTECT(1);

    double calls = 0;
    R_xlen_t with_missing = 0, with_outside = 0;
    for (R_xlen_t k = 0; k < s->m; k++) {
        calls += s->missing[k];
        with_missing += s->missing[k] > 0;
        with_outside += s->outside[k] > 0;
    }
    SET_VECTOR_ELT(result, F_CALLS, ScalarReal(calls));
    SEXP missing_at = PROTECT(allocVector(INTSXP, with_missing));
    SEXP missing_calls = PROTECT(allocVector(INTSXP, with_missing));
    SEXP fill = PROTECT(allocVector(INTSXP, with_missing));
    SEXP outside_at = PROTECT(allocVector(INTSXP, with_outside));
    int unfillable = 0;
    for (R_xlen_t k = 0, t = 0, u = 0; k < s->m; k++) {
        if (s->outside[k] > 0)
            INTEGER(outside_at)[u++] = (int)k + 1;
        if (s->missing[k] == 0)
            continue;
        int64_t called = s->n - s->missing[k];
        INTEGER(missing_at)[t] = (int)k + 1;
        INTEGER(missing_calls)[t] = s->missing[k];
        INTEGER(fill)[t] = called > 0 ? talvo_mean_code(s->sums[k], called) : NA_INTEGER;
        unfillable |= called == 0;
        t++;
    }
    SET_VECTOR_ELT(result, F_MISSING_AT, missing_at);
    SET_VECTOR_ELT(result, F_MISSING_CALLS, missing_calls);
    SET_VECTOR_ELT(result, F_FILL, fill);
    SET_VECTOR_ELT(result, F_OUTSIDE_AT, outside_at);
    UNPROTECT(4);
    if (with_missing > 0) {
        if (strcmp(policy, "error") == 0 || (strcmp(policy, "mean") == 0 && unfillable) ||
            (strcmp(policy, "drop") == 0 && with_missing == s->m))
            refused = 1;
    }
    return refused;
}

/* The column sums the library forms when it derives weights: wrapping 32-bit
 * additions, whose result is the exact sum modulo 2^32, and the library's
 * own only when the exact sum lies inside the 32-bit range; a weight also
 * needs it positive. Returns whether any marker kept fails. */
static int report_column_sums(SEXP result, const int64_t *sums, const int *kept,
                              R_xlen_t n_kept) {
    R_xlen_t bad = 0;
    for (R_xlen_t t = 0; t < n_kept; t++) {
        int64_t sum = sums[kept ? kept[t] - 1 : t];
        bad += sum <= 0 || sum > INT32_MAX;
    }
    SEXP sum_at = PROTECT(allocVector(INTSXP, bad));
    SEXP sum_exact = PROTECT(allocVector(REALSXP, bad));
    for (R_xlen_t t = 0, b = 0; t < n_kept; t++) {
        R_xlen_t k = kept ? kept[t] - 1 : t;
        if (sums[k] <= 0 || sums[k] > INT32_MAX) {
            INTEGER(sum_at)[b] = (int)k + 1;
            REAL(sum_exact)[b++] = (double)sums[k];
        }
    }
    SET_VECTOR_ELT(result, F_SUM_AT, sum_at);
    SET_VECTOR_ELT(result, F_SUM_EXACT, sum_exact);
    UNPROTECT(2);
    return bad > 0;
}

/* The weight total as the weighted kernel forms it: double additions in
 * marker order, from +0.0. (R's sum() adds in long double and can differ.) */
static double weight_total(const double *w, R_xlen_t m) {
    double total = 0.0;
    for (R_xlen_t k = 0; k < m; k++)
        total += w[k];
    return total;
}

/* What attr(kernel, "missing") records: list(policy, calls, markers, dropped). */
static SEXP missing_record(SEXP result, const char *policy) {
    static const char *names[] = {"policy", "calls", "markers", "dropped"};
    double calls = REAL(VECTOR_ELT(result, F_CALLS))[0];
    SEXP record = PROTECT(allocVector(VECSXP, 4));
    SEXP record_names = PROTECT(allocVector(STRSXP, 4));
    for (int f = 0; f < 4; f++)
        SET_STRING_ELT(record_names, f, mkChar(names[f]));
    setAttrib(record, R_NamesSymbol, record_names);
    SET_VECTOR_ELT(record, 0, mkString(policy));
    SET_VECTOR_ELT(record, 1, calls <= INT_MAX ? ScalarInteger((int)calls) : ScalarReal(calls));
    SET_VECTOR_ELT(record, 2, VECTOR_ELT(result, F_MISSING_AT));
    SET_VECTOR_ELT(record, 3, strcmp(policy, "drop") == 0 ? VECTOR_ELT(result, F_MISSING_AT)
                                                          : allocVector(INTSXP, 0));
    UNPROTECT(2);
    return record;
}

SEXP talvo_kernel(SEXP kind_, SEXP source, SEXP layout_, SEXP n_, SEXP codes_,
                  SEXP missing_, SEXP weights, SEXP ids, SEXP store) {
    const int kind = asInteger(kind_), layout = asInteger(layout_);
    const int any_codes = strcmp(CHAR(asChar(codes_)), "any") == 0;
    const char *policy = CHAR(asChar(missing_));
    R_xlen_t n, m;
    source_shape(source, layout, asInteger(n_), &n, &m);
    if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != m))
        errorcall(R_NilValue, "talvo: %lld double weights expected", (long long)m);
    if (ids != R_NilValue && (TYPEOF(ids) != STRSXP || XLENGTH(ids) != n))
        errorcall(R_NilValue, "talvo: one id per individual expected");
    if (store != R_NilValue && TYPEOF(store) != ENVSXP)
        errorcall(R_NilValue, "talvo: a kernel store is an environment");

    SEXP guard = PROTECT(R_MakeExternalPtr(NULL, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(guard, release, TRUE);
    struct workspace *w = calloc(1, sizeof *w);
    R_SetExternalPtrAddr(guard, w);
    char what[160], failure[480];
    snprintf(what, sizeof what, "the codes of %lld individuals x %lld markers "
             "would be", (long long)n, (long long)m);
    if (w != NULL) {
        w->sums = calloc((size_t)m + 1, sizeof *w->sums);
        w->missing = calloc((size_t)m + 1, sizeof *w->missing);
        w->outside = calloc((size_t)m + 1, sizeof *w->outside);
        w->codes = talvo_alloc_codes(n * m, what, failure, sizeof failure);
    }
    if (w == NULL || !w->sums || !w->missing || !w->outside || !w->codes) {
        release(guard);
        errorcall(R_NilValue, "%s", w ? failure : "talvo: out of memory");
    }
    struct scan s = {n, m, w->sums, w->missing, w->outside, 0, {{0, 0, 0}}};
    talvo_transpose(&s, source, layout, w->codes);

    SEXP result = PROTECT(new_result());
    SET_VECTOR_ELT(result, F_VECTOR_CODES, ScalarReal(s.vector_codes));
    if (report_scan(result, &s, any_codes, policy)) {
        release(guard);
        UNPROTECT(2);
        return result;
    }

    /* The markers the kernel sees, and the codes of those with missing calls. */
    SEXP missing_at = VECTOR_ELT(result, F_MISSING_AT);
    const R_xlen_t with_missing = XLENGTH(missing_at);
    const int *kept = NULL;
    R_xlen_t n_kept = m;
    if (with_missing > 0 && strcmp(policy, "mean") == 0) {
        const int *fill = INTEGER(VECTOR_ELT(result, F_FILL));
        talvo_fill_missing(w->codes, n, m, INTEGER(missing_at), fill, with_missing);
        for (R_xlen_t t = 0; t < with_missing; t++) {
            R_xlen_t k = INTEGER(missing_at)[t] - 1;
            w->sums[k] += (int64_t)w->missing[k] * fill[t];
        }
    } else if (with_missing > 0) { /* "drop" */
        n_kept = m - with_missing;
        SEXP kept_ = allocVector(INTSXP, n_kept);
        SET_VECTOR_ELT(result, F_KEPT, kept_);
        int *to = INTEGER(kept_);
        for (R_xlen_t k = 0, t = 0; k < m; k++)
            if (w->missing[k] == 0)
                to[t++] = (int)k + 1;
        kept = to;
        talvo_keep_markers(w->codes, n, m, kept, n_kept);
    }
    SET_VECTOR_ELT(result, F_MARKERS, ScalarReal((double)n_kept));

    /* The weights: the caller's (of the markers kept), or room for those
     * the library derives; 2M must fit its 32-bit count to derive them. */
    int32_t given = 0;
    if (kind == KIND_WEIGHTED) {
        if (weights == R_NilValue) {
            if (n_kept > (INT32_MAX - 1) / 2 ||
                report_column_sums(result, w->sums, kept, n_kept)) {
                release(guard);
                UNPROTECT(2);
                return result;
            }
            weights = allocVector(REALSXP, n_kept);
            SET_VECTOR_ELT(result, F_WEIGHTS, weights);
        } else {
            given = 1;
            if (kept) {
                SEXP subset = allocVector(REALSXP, n_kept);
                for (R_xlen_t t = 0; t < n_kept; t++)
                    REAL(subset)[t] = REAL(weights)[kept[t] - 1];
                weights = subset;
            }
            SET_VECTOR_ELT(result, F_WEIGHTS, weights);
            double total = weight_total(REAL(weights), n_kept);
            SET_VECTOR_ELT(result, F_TOTAL, ScalarReal(total));
            if (total == 0 || !isfinite(total)) {
                release(guard);
                UNPROTECT(2);
                return result;
            }
        }
    }

    if (kind == KIND_CODES) {
        SEXP codes = allocMatrix(INTSXP, (int)n_kept, (int)n);
        SET_VECTOR_ELT(result, F_CODES, codes);
        if (n * n_kept > 0)
            memcpy(INTEGER(codes), w->codes, (size_t)(n * n_kept) * sizeof(int));
        if (with_missing > 0)
            setAttrib(codes, install("missing"), missing_record(result, policy));
        release(guard);
        UNPROTECT(2);
        return result;
    }

    snprintf(what, sizeof what, "the kernel would be %lld x %lld", (long long)n,
             (long long)n);
    int reused = 0;
    SEXP kernel = store == R_NilValue
                      ? talvo_alloc_kernel((int)n, what, failure, sizeof failure)
                      : talvo_store_kernel(store, (int)n, what, failure, sizeof failure,
                                           &reused);
    if (kernel == R_NilValue) {
        release(guard);
        errorcall(R_NilValue, "%s", failure);
    }
    if (store == R_NilValue)
        SET_VECTOR_ELT(result, F_KERNEL, kernel);
    else
        SET_VECTOR_ELT(result, F_REUSED, ScalarLogical(reused));
    /* Names and record set here, on the fresh matrix, so that R never copies
     * it to change its attributes. */
    if (ids != R_NilValue) {
        SEXP dimnames = allocVector(VECSXP, 2);
        setAttrib(kernel, R_DimNamesSymbol, dimnames);
        SET_VECTOR_ELT(dimnames, 0, ids);
        SET_VECTOR_ELT(dimnames, 1, ids);
    }
    if (with_missing > 0)
        setAttrib(kernel, install("missing"), missing_record(result, policy));

    const int32_t n32 = (int32_t)n, m32 = (int32_t)n_kept;
    if (kind == KIND_IBS)
        Kernel_IBS(w->codes, &n32, &m32, REAL(kernel));
    else if (kind == KIND_INTERACTION)
        Kernel_2wayIX(w->codes, &n32, &m32, REAL(kernel));
    else /* with the flag at 1 the library only reads the weights */
        Kernel_IBS_Weight(w->codes, &n32, &m32, &given, REAL(weights), REAL(kernel));
    release(guard);
    UNPROTECT(2);
    return result;
}
