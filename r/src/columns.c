/* R vectors to and from the data layer's columns (talvo_column): the one
 * place where R's types meet the layer's. Nothing is checked here beyond the
 * types; the layer checks the values and words its messages. */
#include "native.h"

#include <limits.h>
#include <string.h>

/* Returns a bare string element (CHARSXP), unprotected: the caller stores it in a protected vector
   before anything else allocates. */
SEXP talvo_r_utf8(const char *text) {
    return mkCharCE(text, CE_UTF8);
}

/* The elements start as NULL for the caller to fill. The list comes back unprotected, so the
   caller must protect it before allocating them. */
SEXP talvo_r_named_list(int count, const char *const *names) {
    SEXP out = PROTECT(allocVector(VECSXP, count));
    SEXP labels = PROTECT(allocVector(STRSXP, count));
    for (int f = 0; f < count; f++)
        SET_STRING_ELT(labels, f, mkChar(names[f]));
    setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

/* R_alloc memory, which R reclaims when the .Call ends, so nobody frees it. At least one byte is
   asked for, so an empty column still gets a real array. */
static uint8_t *missing_cells(R_xlen_t n) {
    uint8_t *m = (uint8_t *)R_alloc(n > 0 ? (size_t)n : 1, 1);
    memset(m, 0, n > 0 ? (size_t)n : 1);
    return m;
}

/* The arrays live in R_alloc memory, and text cells may point into x's own strings, so x must stay
   protected while c is used. shift is added to numbers only: -1 turns R's index 1 into 0. A factor
   is an INTSXP, so its integer codes cross, not its labels. */
void talvo_r_column_in(SEXP x, int64_t shift, talvo_column *c) {
    memset(c, 0, sizeof *c);
    const R_xlen_t n = XLENGTH(x);
    c->length = (int64_t)n;
    uint8_t *missing = missing_cells(n);
    c->missing = missing;
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP: {
        const int *v = TYPEOF(x) == LGLSXP ? LOGICAL(x) : INTEGER(x);
        int64_t *out = (int64_t *)R_alloc(n > 0 ? (size_t)n : 1, sizeof *out);
        for (R_xlen_t r = 0; r < n; r++) {
            /* R stores a logical NA as the same int as NA_integer_, so one test serves both types. */
            missing[r] = v[r] == NA_INTEGER;
            /* Widened before shift is added, so INT_MAX + 1 cannot overflow. */
            out[r] = missing[r] ? 0 : (int64_t)v[r] + shift;
        }
        c->kind = TALVO_COLUMN_INT64;
        c->int64s = out;
        break;
    }
    case REALSXP: {
        const double *v = REAL(x);
        double *out = (double *)R_alloc(n > 0 ? (size_t)n : 1, sizeof *out);
        for (R_xlen_t r = 0; r < n; r++) {
            /* True for NA_real_ and NaN alike; talvo_r_column_out gives both back as NA. */
            missing[r] = ISNAN(v[r]);
            out[r] = missing[r] ? 0.0 : v[r] + (double)shift;
        }
        c->kind = TALVO_COLUMN_DOUBLE;
        c->doubles = out;
        break;
    }
    case STRSXP: {
        const char **out = (const char **)R_alloc(n > 0 ? (size_t)n : 1, sizeof *out);
        for (R_xlen_t r = 0; r < n; r++) {
            SEXP s = STRING_ELT(x, r);
            /* Compared by address: the ordinary string "NA" is not missing. */
            missing[r] = s == NA_STRING;
            out[r] = missing[r] ? "" : translateCharUTF8(s);
        }
        c->kind = TALVO_COLUMN_TEXT;
        c->strings = out;
        break;
    }
    default:
        error("talvo: a column of %s values cannot go to the data layer",
              type2char(TYPEOF(x)));
    }
}

/* A column without a mask has no missing cells. */
static int is_missing(const talvo_column *c, int64_t r) {
    return c->missing != NULL && c->missing[r] != 0;
}

SEXP talvo_r_column_out(const talvo_column *c) {
    const int64_t n = c->length;
    SEXP out;
    if (c->kind == TALVO_COLUMN_INT64) {
        /* One value outside R's integers, such as 3000000000, makes the whole column double.
           INT_MIN does too, because R would read it as NA_integer_. */
        int narrow = 1;
        for (int64_t r = 0; r < n && narrow; r++)
            narrow = is_missing(c, r) || (c->int64s[r] > INT_MIN && c->int64s[r] <= INT_MAX);
        out = PROTECT(allocVector(narrow ? INTSXP : REALSXP, (R_xlen_t)n));
        for (int64_t r = 0; r < n; r++) {
            if (narrow)
                INTEGER(out)[r] = is_missing(c, r) ? NA_INTEGER : (int)c->int64s[r];
            else
                REAL(out)[r] = is_missing(c, r) ? NA_REAL : (double)c->int64s[r];
        }
    } else if (c->kind == TALVO_COLUMN_DOUBLE) {
        out = PROTECT(allocVector(REALSXP, (R_xlen_t)n));
        for (int64_t r = 0; r < n; r++)
            REAL(out)[r] = is_missing(c, r) ? NA_REAL : c->doubles[r];
    } else {
        out = PROTECT(allocVector(STRSXP, (R_xlen_t)n));
        /* Without strings, the cells lie end to end, each closed by its NUL: "ab", "", "c" start
           at offsets 0, 3 and 4. A missing cell still occupies its place, so the walk steps over
           it too. */
        const char *at = c->text;
        for (int64_t r = 0; r < n; r++) {
            const char *s = c->strings != NULL ? c->strings[r] : at;
            size_t len = strlen(s);
            SET_STRING_ELT(out, (R_xlen_t)r,
                           is_missing(c, r) ? NA_STRING : mkCharLenCE(s, (int)len, CE_UTF8));
            at = s + len + 1;
        }
    }
    UNPROTECT(1);
    return out;
}

SEXP talvo_r_table_out(const talvo_column *columns, int32_t count) {
    SEXP out = PROTECT(allocVector(VECSXP, count));
    SEXP names = PROTECT(allocVector(STRSXP, count));
    for (int32_t j = 0; j < count; j++) {
        SET_VECTOR_ELT(out, j, talvo_r_column_out(&columns[j]));
        SET_STRING_ELT(names, j, talvo_r_utf8(columns[j].name ? columns[j].name : ""));
    }
    setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

/* NULL gives a null pointer, an empty vector a non-null one; count is 0 for both. */
const int64_t *talvo_r_indices(SEXP x, int64_t *count) {
    *count = 0;
    if (x == R_NilValue)
        return NULL;
    const R_xlen_t n = XLENGTH(x);
    int64_t *out = (int64_t *)R_alloc(n > 0 ? (size_t)n : 1, sizeof *out);
    if (TYPEOF(x) == INTSXP) {
        /* Widened first, so NA_integer_ becomes -2147483649 instead of overflowing. */
        for (R_xlen_t r = 0; r < n; r++)
            out[r] = (int64_t)INTEGER(x)[r] - 1;
    } else if (TYPEOF(x) == REALSXP) {
        for (R_xlen_t r = 0; r < n; r++)
            out[r] = (int64_t)REAL(x)[r] - 1;
    } else {
        error("talvo: indices must be integer or double");
    }
    *count = (int64_t)n;
    return out;
}
