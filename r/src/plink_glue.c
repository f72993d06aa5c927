/* R's side of the PLINK reader: converts R arguments for the C API of
 * plink/talvo_plink.h. Each routine returns list(status, message, value);
 * R code (R/plink.R) turns a failure into an R condition, so that no C
 * error unwinds past an open file. Indices arrive 1-based and checked. */
#include <R.h>
#include <Rinternals.h>
#include <limits.h>
#include <stdint.h>

#include "plink_glue.h"
#include "talvo_plink.h"

static SEXP outcome(int status, const char *message, SEXP value) {
    SEXP out = PROTECT(allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, ScalarInteger(status));
    SET_VECTOR_ELT(out, 1, mkString(status == TALVO_PLINK_OK ? "" : message));
    SET_VECTOR_ELT(out, 2, value);
    UNPROTECT(1);
    return out;
}

static const char *prefix_of(SEXP prefix) {
    if (!isString(prefix) || XLENGTH(prefix) != 1 || STRING_ELT(prefix, 0) == NA_STRING)
        error("the fileset prefix must be one string");
    return translateChar(STRING_ELT(prefix, 0));
}

static int64_t count_of(SEXP x) {
    return (int64_t)asReal(x);
}

/* 0-based copies of 1-based R indices (integer or double), or NULL for R NULL. */
static const int64_t *indices_of(SEXP x, int64_t *count) {
    if (isNull(x)) {
        *count = 0;
        return NULL;
    }
    const R_xlen_t n = XLENGTH(x);
    int64_t *index = (int64_t *)R_alloc(n > 0 ? (size_t)n : 1, sizeof(int64_t));
    if (isInteger(x)) {
        const int *v = INTEGER(x);
        for (R_xlen_t r = 0; r < n; ++r)
            index[r] = (int64_t)v[r] - 1;
    } else {
        const double *v = REAL(x);
        for (R_xlen_t r = 0; r < n; ++r)
            index[r] = (int64_t)v[r] - 1;
    }
    *count = (int64_t)n;
    return index;
}

SEXP talvo_plink_table_rows_R(SEXP prefix, SEXP table) {
    char message[TALVO_PLINK_MESSAGE_SIZE];
    int64_t rows = 0;
    int status = talvo_plink_table_rows(prefix_of(prefix), asInteger(table), &rows, message,
                                        sizeof message);
    return outcome(status, message, ScalarReal((double)rows));
}

SEXP talvo_plink_check_bed_R(SEXP prefix, SEXP n_individuals, SEXP n_markers) {
    char message[TALVO_PLINK_MESSAGE_SIZE];
    int status = talvo_plink_check_bed(prefix_of(prefix), count_of(n_individuals),
                                       count_of(n_markers), message, sizeof message);
    return outcome(status, message, R_NilValue);
}

/* The codes as an R integer matrix (individuals x markers, NA = missing),
 * decoded in place, with attribute counted_a2 (logical, per marker). */
SEXP talvo_plink_decode_R(SEXP prefix, SEXP n_individuals, SEXP n_markers,
                          SEXP individuals, SEXP markers, SEXP count) {
    char message[TALVO_PLINK_MESSAGE_SIZE];
    const char *path = prefix_of(prefix);
    const int64_t n = count_of(n_individuals), m = count_of(n_markers);
    int64_t rows = 0, columns = 0;
    const int64_t *people = indices_of(individuals, &rows);
    const int64_t *chosen = indices_of(markers, &columns);
    if (people == NULL)
        rows = n;
    if (rows > INT_MAX || columns > INT_MAX)
        error("too many individuals or markers selected for an R matrix");

    SEXP codes = PROTECT(allocMatrix(INTSXP, (int)rows, (int)columns));
    SEXP counted = PROTECT(allocVector(RAWSXP, columns));
    int status = talvo_plink_decode(path, n, m, people, rows, chosen, columns,
                                    asInteger(count), TALVO_PLINK_MARKER_MAJOR, NA_INTEGER,
                                    INTEGER(codes), NULL, RAW(counted), message,
                                    sizeof message);
    setAttrib(codes, install("counted_a2"), counted);
    SEXP out = outcome(status, message, status == TALVO_PLINK_OK ? codes : R_NilValue);
    UNPROTECT(2);
    return out;
}
