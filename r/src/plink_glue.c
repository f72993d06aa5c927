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

/* value is often made in the call's own arguments (ScalarReal(rows)), so it
 * is protected here until the list holds it. */
static SEXP outcome(int status, const char *message, SEXP value) {
    PROTECT(value);
    SEXP out = PROTECT(allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, ScalarInteger(status));
    SET_VECTOR_ELT(out, 1, mkString(status == TALVO_PLINK_OK ? "" : message));
    SET_VECTOR_ELT(out, 2, value);
    UNPROTECT(2);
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
 * decoded in place and named here (rows, columns: character vectors), so
 * that R code never modifies, and so copies, a large matrix. For minor-allele
 * counts, attribute "counted" gets each column's allele from a1 or a2 (the
 * selected markers' alleles). */
SEXP talvo_plink_decode_R(SEXP prefix, SEXP n_individuals, SEXP n_markers,
                          SEXP individuals, SEXP markers, SEXP count, SEXP rows_names,
                          SEXP column_names, SEXP a1, SEXP a2) {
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
    if (XLENGTH(rows_names) != rows || XLENGTH(column_names) != columns ||
        XLENGTH(a1) != columns || XLENGTH(a2) != columns)
        error("names of the selected individuals or markers do not match the selection");

    SEXP codes = PROTECT(allocMatrix(INTSXP, (int)rows, (int)columns));
    uint8_t *counts_a2 = (uint8_t *)R_alloc(columns > 0 ? (size_t)columns : 1, 1);
    int status = talvo_plink_decode(path, n, m, people, rows, chosen, columns,
                                    asInteger(count), TALVO_PLINK_MARKER_MAJOR, NA_INTEGER,
                                    INTEGER(codes), NULL, counts_a2, message, sizeof message);
    if (status == TALVO_PLINK_OK) {
        SEXP names = PROTECT(allocVector(VECSXP, 2));
        SET_VECTOR_ELT(names, 0, rows_names);
        SET_VECTOR_ELT(names, 1, column_names);
        setAttrib(codes, R_DimNamesSymbol, names);
        UNPROTECT(1);
        if (asInteger(count) == TALVO_PLINK_COUNT_MINOR) {
            SEXP counted = PROTECT(allocVector(STRSXP, columns));
            for (int64_t j = 0; j < columns; ++j)
                SET_STRING_ELT(counted, j, STRING_ELT(counts_a2[j] ? a2 : a1, j));
            setAttrib(codes, install("counted"), counted);
            UNPROTECT(1);
        }
    }
    SEXP out = outcome(status, message, status == TALVO_PLINK_OK ? codes : R_NilValue);
    UNPROTECT(1);
    return out;
}
