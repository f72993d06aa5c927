/* The three kernels for R: each takes the codes buffer made by
 * talvo_genotype_codes (an M x N integer matrix, one column per individual),
 * allocates the N x N result once as an R matrix (a long vector where N^2
 * exceeds 2^31 - 1), and has the library fill it in place. The counts handed
 * to the library are the buffer's own dimensions, checked against its length. */
#include "glue.h"

#include <stdint.h>
#include <stdio.h>

#include "talvo.h"

static void codes_shape(SEXP codes, int32_t *n, int32_t *m) {
    SEXP dim = getAttrib(codes, R_DimSymbol);
    if (TYPEOF(codes) != INTSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        errorcall(R_NilValue, "talvo: the codes must be an integer matrix");
    *m = INTEGER(dim)[0];
    *n = INTEGER(dim)[1];
    if (XLENGTH(codes) != (R_xlen_t)*n * (R_xlen_t)*m)
        errorcall(R_NilValue, "talvo: the codes hold %lld values, not %d x %d",
                  (long long)XLENGTH(codes), (int)*m, (int)*n);
}

/* The result, named by the individuals' ids (or NULL) and carrying the record
 * of missing calls handled (or NULL) as attr(, "missing"); set here, on the
 * fresh matrix, so that R never copies it to change its attributes. */
static SEXP new_kernel(int32_t n, SEXP ids, SEXP record) {
    char what[80];
    snprintf(what, sizeof what, "the kernel would be %d x %d", (int)n, (int)n);
    SEXP kernel = PROTECT(talvo_alloc_matrix(REALSXP, n, n, what));
    if (ids != R_NilValue) {
        if (TYPEOF(ids) != STRSXP || XLENGTH(ids) != n)
            errorcall(R_NilValue, "talvo: one id per individual expected");
        SEXP dimnames = PROTECT(allocVector(VECSXP, 2));
        SET_VECTOR_ELT(dimnames, 0, ids);
        SET_VECTOR_ELT(dimnames, 1, ids);
        setAttrib(kernel, R_DimNamesSymbol, dimnames);
        UNPROTECT(1);
    }
    if (record != R_NilValue)
        setAttrib(kernel, install("missing"), record);
    UNPROTECT(1);
    return kernel;
}

typedef void plain_kernel(const int32_t *, const int32_t *, const int32_t *,
                          double *);

static SEXP fill_plain(plain_kernel *kernel_fn, SEXP codes, SEXP ids, SEXP record) {
    int32_t n, m;
    codes_shape(codes, &n, &m);
    SEXP kernel = PROTECT(new_kernel(n, ids, record));
    kernel_fn(INTEGER(codes), &n, &m, REAL(kernel));
    UNPROTECT(1);
    return kernel;
}

SEXP talvo_ibs(SEXP codes, SEXP ids, SEXP record) {
    return fill_plain(Kernel_IBS, codes, ids, record);
}

SEXP talvo_interaction(SEXP codes, SEXP ids, SEXP record) {
    return fill_plain(Kernel_2wayIX, codes, ids, record);
}

/* weights: the caller's M weights (a double vector, only read), or NULL to
 * derive them. Returns list(kernel =, weights =), the weights used. */
SEXP talvo_weighted_ibs(SEXP codes, SEXP weights, SEXP ids, SEXP record) {
    int32_t n, m;
    codes_shape(codes, &n, &m);
    const int32_t given = weights != R_NilValue;
    if (given) {
        if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != m)
            errorcall(R_NilValue, "talvo: %d double weights expected", (int)m);
    } else {
        weights = allocVector(REALSXP, m);
    }
    PROTECT(weights);
    SEXP kernel = PROTECT(new_kernel(n, ids, record));
    /* With the flag at 1 the library only reads the weights. */
    Kernel_IBS_Weight(INTEGER(codes), &n, &m, &given, REAL(weights), REAL(kernel));
    SEXP result = PROTECT(allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, kernel);
    SET_VECTOR_ELT(result, 1, weights);
    SEXP names = PROTECT(allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, mkChar("kernel"));
    SET_STRING_ELT(names, 1, mkChar("weights"));
    setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(4);
    return result;
}

/* The weight total as the weighted kernel forms it: double additions in
 * marker order, from +0.0. (R's sum() adds in long double and can differ.) */
SEXP talvo_weight_total(SEXP weights) {
    if (TYPEOF(weights) != REALSXP)
        errorcall(R_NilValue, "talvo: double weights expected");
    const double *w = REAL(weights);
    double total = 0.0;
    for (R_xlen_t k = 0; k < XLENGTH(weights); k++)
        total += w[k];
    return ScalarReal(total);
}
