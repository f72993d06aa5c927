/* Converting the user's genotypes into the codes the library reads.
 *
 * R users hold genotypes as an N x M matrix, individuals in rows, stored
 * column by column: each marker's N calls lie together. The library reads
 * each individual's M codes together, an M x N integer matrix in R's terms.
 * One pass over the input, tile by tile, writes that transpose into a single
 * integer buffer and on the way counts per marker what the checks need: the
 * missing calls, the sum of the called codes (exact, in 64 bits), the codes
 * outside 0, 1, 2, and the values that are no genotype code at all. Missing
 * calls are then filled or their markers dropped, as the caller chose. No
 * temporary the size of the input is made besides the buffer itself (and, for
 * markers dropped, the smaller buffer they leave).
 *
 * Inputs: an integer, double or raw (snpStats SnpMatrix: raw 0 = missing,
 * 1, 2, 3 = 0, 1, 2 copies) matrix; a data frame's columns (integer or
 * double); or a dgCMatrix's slots. The R code refuses everything else before
 * it gets here and turns the counts returned into messages. */
#include "glue.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum layout { DENSE = 0, COLUMNS = 1, SPARSE = 2 };
enum policy { MISSING_ERROR = 0, MISSING_MEAN = 1, MISSING_DROP = 2 };

/* Values that cannot enter the kernel, and codes that enter it only when the
 * caller asked for any integer (codes = "any"). */
enum problem { INFINITE, NOT_WHOLE, OUT_OF_RANGE, UNCERTAIN, OUTSIDE, N_PROBLEMS };

struct problem_count {
    double count;
    R_xlen_t first; /* smallest k * N + i among them: R's order for G */
    double value;
};

struct scan {
    R_xlen_t n, m;
    int64_t *sums;  /* per marker: the sum of its called codes */
    int *missing;   /* per marker: its missing calls */
    int *outside;   /* per marker: its codes outside 0, 1, 2 */
    struct problem_count problems[N_PROBLEMS];
};

/* Tiles of the transpose: 8 markers x 256 individuals read 8 runs of 1 or 2
 * KiB of the input and write 256 runs of 32 bytes of the buffer, all of which
 * stay in the first-level cache. (Measured best of 8 to 32 x 64 to 1024.) */
enum { TILE_MARKERS = 8, TILE_INDIVIDUALS = 256 };

static void note(struct scan *s, enum problem what, R_xlen_t k, R_xlen_t i,
                 double value) {
    struct problem_count *p = &s->problems[what];
    R_xlen_t at = k * s->n + i;
    if (p->count == 0 || at < p->first) {
        p->first = at;
        p->value = value;
    }
    p->count += 1;
}

/* A called code: counted into its marker's sum, and noted when it lies
 * outside 0, 1, 2. */
static inline int called(struct scan *s, int v, R_xlen_t k, R_xlen_t i) {
    s->sums[k] += v;
    if ((unsigned)v > 2u) {
        s->outside[k]++;
        note(s, OUTSIDE, k, i, v);
    }
    return v;
}

/* Any double the fast path did not take: NA and NaN are missing calls; a code
 * must be a whole number inside R's integer range (whose one extra value,
 * -2^31, is R's NA_integer_ and stays the buffer's mark of a missing call). */
static int double_code(struct scan *s, double x, R_xlen_t k, R_xlen_t i) {
    if (isnan(x)) {
        s->missing[k]++;
        return NA_INTEGER;
    }
    if (!isfinite(x)) {
        note(s, INFINITE, k, i, x);
        return 0;
    }
    if (x < -(double)INT_MAX || x > (double)INT_MAX) {
        note(s, OUT_OF_RANGE, k, i, x);
        return 0;
    }
    int v = (int)x;
    if ((double)v != x) {
        note(s, NOT_WHOLE, k, i, x);
        return 0;
    }
    return called(s, v, k, i);
}

static void int_run(struct scan *s, const int *col, R_xlen_t k, R_xlen_t i0,
                    R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    int64_t sum = 0;
    for (R_xlen_t i = i0; i < i1; i++) {
        int v = col[i];
        out[i * m + k] = v;
        if ((unsigned)v <= 2u)
            sum += v;
        else if (v == NA_INTEGER)
            s->missing[k]++;
        else
            called(s, v, k, i);
    }
    s->sums[k] += sum;
}

static void double_run(struct scan *s, const double *col, R_xlen_t k,
                       R_xlen_t i0, R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    int64_t sum = 0;
    for (R_xlen_t i = i0; i < i1; i++) {
        double x = col[i];
        int v;
        if (x >= 0.0 && x <= 2.0 && (double)(v = (int)x) == x)
            sum += v;
        else
            v = double_code(s, x, k, i);
        out[i * m + k] = v;
    }
    s->sums[k] += sum;
}

/* snpStats: raw 1, 2, 3 are 0, 1, 2 copies of the counted allele, 0 is a
 * missing call, and 4 to 255 are uncertain (probabilistic) calls. */
static void raw_run(struct scan *s, const Rbyte *col, R_xlen_t k, R_xlen_t i0,
                    R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    int64_t sum = 0;
    for (R_xlen_t i = i0; i < i1; i++) {
        unsigned r = col[i];
        int v;
        if (r - 1u <= 2u) {
            v = (int)r - 1;
            sum += v;
        } else if (r == 0) {
            s->missing[k]++;
            v = NA_INTEGER;
        } else {
            note(s, UNCERTAIN, k, i, r);
            v = 0;
        }
        out[i * m + k] = v;
    }
    s->sums[k] += sum;
}

/* One marker's calls: a column of a dense matrix (starting at k * N) or a
 * data frame's column vector. */
struct column {
    SEXPTYPE type;
    const void *data;
};

static struct column column_of(SEXP source, int columns, R_xlen_t k, R_xlen_t n) {
    SEXP x = columns ? VECTOR_ELT(source, k) : source;
    R_xlen_t offset = columns ? 0 : k * n;
    struct column c = {TYPEOF(x), NULL};
    switch (c.type) {
    case INTSXP:
        c.data = INTEGER(x) + offset;
        break;
    case REALSXP:
        c.data = REAL(x) + offset;
        break;
    case RAWSXP:
        c.data = RAW(x) + offset;
        break;
    default:
        errorcall(R_NilValue, "talvo: column %lld of 'G' is neither integer, "
                  "double nor raw", (long long)k + 1);
    }
    return c;
}

static void column_run(struct scan *s, struct column c, R_xlen_t k, R_xlen_t i0,
                       R_xlen_t i1, int *out) {
    if (c.type == INTSXP)
        int_run(s, c.data, k, i0, i1, out);
    else if (c.type == REALSXP)
        double_run(s, c.data, k, i0, i1, out);
    else
        raw_run(s, c.data, k, i0, i1, out);
}

#if defined(__SSE2__)
/* Four calls of one marker as four 32-bit codes; *exact is cleared when a
 * double is not one (NaN, infinite, fractional or out of range all fail the
 * round trip through int32). */
static inline __m128i load_codes(struct column c, R_xlen_t i, __m128i *exact) {
    if (c.type == INTSXP)
        return _mm_loadu_si128((const __m128i *)((const int *)c.data + i));
    const double *x = (const double *)c.data + i;
    __m128d lo = _mm_loadu_pd(x), hi = _mm_loadu_pd(x + 2);
    __m128i ilo = _mm_cvttpd_epi32(lo), ihi = _mm_cvttpd_epi32(hi);
    __m128d same_lo = _mm_cmpeq_pd(_mm_cvtepi32_pd(ilo), lo);
    __m128d same_hi = _mm_cmpeq_pd(_mm_cvtepi32_pd(ihi), hi);
    *exact = _mm_and_si128(*exact, _mm_castpd_si128(_mm_and_pd(same_lo, same_hi)));
    return _mm_unpacklo_epi64(ilo, ihi);
}

/* Markers k .. k+3 (integer or double columns) for individuals i0 .. i1,
 * i1 - i0 a multiple of 4 and at most 2^8: 4 x 4 blocks transposed in
 * registers while the sums of each marker gather in vector lanes (at most 64
 * codes of 0..2 per lane). A block holding anything but codes 0, 1, 2 takes
 * the scalar steps, which see to missing calls and every problem. */
static void quad_run(struct scan *s, const struct column c[4], R_xlen_t k,
                     R_xlen_t i0, R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    const __m128i flip = _mm_set1_epi32(INT_MIN), two = _mm_set1_epi32(INT_MIN + 2);
    __m128i sum[4] = {_mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128(), _mm_setzero_si128()};
    for (R_xlen_t i = i0; i < i1; i += 4) {
        __m128i exact = _mm_set1_epi32(-1), a[4], above = _mm_setzero_si128();
        for (int j = 0; j < 4; j++) {
            a[j] = load_codes(c[j], i, &exact);
            /* unsigned a > 2, in signed compares: negative codes count too */
            above = _mm_or_si128(above, _mm_cmpgt_epi32(_mm_xor_si128(a[j], flip), two));
        }
        if (_mm_movemask_epi8(above) != 0 || _mm_movemask_epi8(exact) != 0xffff) {
            for (int j = 0; j < 4; j++)
                column_run(s, c[j], k + j, i, i + 4, out);
            continue;
        }
        for (int j = 0; j < 4; j++)
            sum[j] = _mm_add_epi32(sum[j], a[j]);
        __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        int *o = out + i * m + k;
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi64(t0, t2));
        _mm_storeu_si128((__m128i *)(o + m), _mm_unpackhi_epi64(t0, t2));
        _mm_storeu_si128((__m128i *)(o + 2 * m), _mm_unpacklo_epi64(t1, t3));
        _mm_storeu_si128((__m128i *)(o + 3 * m), _mm_unpackhi_epi64(t1, t3));
    }
    for (int j = 0; j < 4; j++) {
        int lane[4];
        _mm_storeu_si128((__m128i *)lane, sum[j]);
        s->sums[k + j] += (int64_t)lane[0] + lane[1] + lane[2] + lane[3];
    }
}
#endif

/* The whole input, tile by tile: TILE_MARKERS markers of TILE_INDIVIDUALS
 * individuals at a time, four markers together where the columns allow. */
static void transpose_dense(struct scan *s, SEXP source, int columns, int *out) {
    const R_xlen_t n = s->n, m = s->m;
    for (R_xlen_t k0 = 0; k0 < m; k0 += TILE_MARKERS) {
        R_xlen_t k1 = k0 + TILE_MARKERS < m ? k0 + TILE_MARKERS : m;
        struct column c[TILE_MARKERS];
        for (R_xlen_t k = k0; k < k1; k++)
            c[k - k0] = column_of(source, columns, k, n);
        for (R_xlen_t i0 = 0; i0 < n; i0 += TILE_INDIVIDUALS) {
            R_xlen_t i1 = i0 + TILE_INDIVIDUALS < n ? i0 + TILE_INDIVIDUALS : n;
            R_xlen_t k = k0;
#if defined(__SSE2__)
            R_xlen_t i4 = i0 + ((i1 - i0) & ~(R_xlen_t)3);
            for (; k + 4 <= k1; k += 4) {
                const struct column *q = &c[k - k0];
                int vector = 1;
                for (int j = 0; j < 4; j++)
                    vector &= q[j].type == INTSXP || q[j].type == REALSXP;
                if (!vector)
                    break;
                quad_run(s, q, k, i0, i4, out);
                for (int j = 0; j < 4; j++)
                    column_run(s, q[j], k + j, i4, i1, out);
            }
#endif
            for (; k < k1; k++)
                column_run(s, c[k - k0], k, i0, i1, out);
        }
    }
}

/* A dgCMatrix: for marker k its non-zero entries are x[p[k]] .. x[p[k+1]-1],
 * at the rows i[...]; everything else is code 0. The slots are checked, so a
 * malformed object is refused rather than read out of bounds. */
static void transpose_sparse(struct scan *s, SEXP slots, int *out) {
    const R_xlen_t n = s->n, m = s->m;
    SEXP rows = VECTOR_ELT(slots, 0), starts = VECTOR_ELT(slots, 1),
         values = VECTOR_ELT(slots, 2);
    if (TYPEOF(rows) != INTSXP || TYPEOF(starts) != INTSXP ||
        TYPEOF(values) != REALSXP || XLENGTH(starts) != m + 1 ||
        XLENGTH(rows) != XLENGTH(values))
        errorcall(R_NilValue, "'G' is not a valid dgCMatrix (its slots i, p "
                  "and x do not fit its dimensions)");
    const int *row = INTEGER(rows), *p = INTEGER(starts);
    const double *x = REAL(values);
    if (n > 0 && m > 0)
        memset(out, 0, (size_t)n * (size_t)m * sizeof *out);
    for (R_xlen_t k = 0; k < m; k++) {
        if (p[k] < 0 || p[k] > p[k + 1] || p[k + 1] > XLENGTH(values))
            errorcall(R_NilValue, "'G' is not a valid dgCMatrix (its column "
                      "pointers p are out of order)");
        for (R_xlen_t e = p[k]; e < p[k + 1]; e++) {
            if (row[e] < 0 || row[e] >= n)
                errorcall(R_NilValue, "'G' is not a valid dgCMatrix (a row "
                          "index in i lies outside its %lld rows)", (long long)n);
            double v = x[e];
            int code;
            if (v >= 0.0 && v <= 2.0 && (double)(code = (int)v) == v)
                s->sums[k] += code;
            else
                code = double_code(s, v, k, row[e]);
            out[(R_xlen_t)row[e] * m + k] = code;
        }
    }
}

/* Rounded mean of the called codes, ties to the larger code, exactly:
 * floor((2s + c) / 2c) = q + (2r >= c) where s = q c + r, 0 <= r < c. */
static int mean_code(int64_t s, int64_t c) {
    int64_t q = s / c, r = s % c;
    if (r < 0) {
        q -= 1;
        r += c;
    }
    return (int)(q + (2 * r >= c));
}

static void fill_missing(int *out, R_xlen_t n, R_xlen_t m, const int *at,
                         const int *fill, R_xlen_t markers) {
    for (R_xlen_t i = 0; i < n; i++) {
        int *row = out + i * m;
        for (R_xlen_t t = 0; t < markers; t++) {
            R_xlen_t k = at[t] - 1;
            if (row[k] == NA_INTEGER)
                row[k] = fill[t];
        }
    }
}

static SEXP keep_markers(const int *out, R_xlen_t n, R_xlen_t m,
                         const int *kept, int markers) {
    char what[120];
    snprintf(what, sizeof what, "the codes of %lld individuals x %d markers "
             "kept would be", (long long)n, markers);
    SEXP codes = PROTECT(talvo_alloc_matrix(INTSXP, markers, (int)n, what));
    int *to = INTEGER(codes);
    for (R_xlen_t i = 0; i < n; i++) {
        const int *row = out + i * m;
        int *dest = to + i * (R_xlen_t)markers;
        for (int t = 0; t < markers; t++)
            dest[t] = row[kept[t] - 1];
    }
    UNPROTECT(1);
    return codes;
}

/* The fields of the result, in order (see the R code's prepare_genotypes). */
enum field {
    F_CODES, F_CALLS, F_MISSING_AT, F_MISSING_CALLS, F_FILL, F_OUTSIDE_AT,
    F_PROBLEMS, F_KEPT, F_SUM_AT, F_SUM_EXACT, N_FIELDS
};
static const char *field_names[N_FIELDS] = {
    "codes", "calls", "missing_at", "missing_calls", "fill", "outside_at",
    "problems", "kept", "sum_at", "sum_exact"};

SEXP talvo_genotype_codes(SEXP source, SEXP layout_, SEXP n_, SEXP any_codes_,
                          SEXP policy_, SEXP derive_) {
    const int layout = asInteger(layout_), policy = asInteger(policy_);
    const int any_codes = asLogical(any_codes_) == TRUE;
    const int derive = asLogical(derive_) == TRUE;
    const int n_given = asInteger(n_);
    R_xlen_t n, m;

    /* The counts come from the object itself, and must describe its values. */
    if (layout == DENSE) {
        SEXP dim = getAttrib(source, R_DimSymbol);
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
            errorcall(R_NilValue, "talvo: 'G' has no dimensions of its own");
        n = INTEGER(dim)[0];
        m = INTEGER(dim)[1];
        if (n != n_given || XLENGTH(source) != n * m)
            errorcall(R_NilValue, "'G' holds %lld values, not the %d x %lld "
                      "its dimensions say", (long long)XLENGTH(source),
                      n_given, (long long)m);
    } else if (layout == COLUMNS) {
        n = n_given;
        m = XLENGTH(source);
        for (R_xlen_t k = 0; k < m; k++)
            if (XLENGTH(VECTOR_ELT(source, k)) != n)
                errorcall(R_NilValue, "column %lld of 'G' has %lld values, "
                          "not one per row (%lld)", (long long)k + 1,
                          (long long)XLENGTH(VECTOR_ELT(source, k)), (long long)n);
    } else {
        SEXP dim = VECTOR_ELT(source, 3);
        if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || INTEGER(dim)[0] != n_given)
            errorcall(R_NilValue, "'G' is not a valid dgCMatrix (its Dim slot)");
        n = INTEGER(dim)[0];
        m = INTEGER(dim)[1];
    }
    if (n < 0 || m < 0 || n > INT_MAX || m > INT_MAX)
        errorcall(R_NilValue, "talvo: 'G' has impossible dimensions");

    struct scan s = {n, m, NULL, NULL, NULL, {{0, 0, 0}}};
    s.sums = (int64_t *)R_alloc((size_t)m + 1, sizeof(int64_t));
    s.missing = (int *)R_alloc((size_t)m + 1, sizeof(int));
    s.outside = (int *)R_alloc((size_t)m + 1, sizeof(int));
    memset(s.sums, 0, ((size_t)m + 1) * sizeof(int64_t));
    memset(s.missing, 0, ((size_t)m + 1) * sizeof(int));
    memset(s.outside, 0, ((size_t)m + 1) * sizeof(int));

    char what[120];
    snprintf(what, sizeof what, "the codes of %lld individuals x %lld markers "
             "would be", (long long)n, (long long)m);
    SEXP codes = PROTECT(talvo_alloc_matrix(INTSXP, (int)m, (int)n, what));
    int *out = INTEGER(codes);
    if (layout == SPARSE)
        transpose_sparse(&s, source, out);
    else
        transpose_dense(&s, source, layout == COLUMNS, out);

    SEXP result = PROTECT(allocVector(VECSXP, N_FIELDS));
    SEXP names = PROTECT(allocVector(STRSXP, N_FIELDS));
    for (int f = 0; f < N_FIELDS; f++)
        SET_STRING_ELT(names, f, mkChar(field_names[f]));
    setAttrib(result, R_NamesSymbol, names);

    SEXP problems = PROTECT(allocVector(REALSXP, 3 * N_PROBLEMS));
    int refused = 0;
    for (int p = 0; p < N_PROBLEMS; p++) {
        REAL(problems)[3 * p] = s.problems[p].count;
        REAL(problems)[3 * p + 1] = (double)s.problems[p].first;
        REAL(problems)[3 * p + 2] = s.problems[p].value;
        if (s.problems[p].count > 0 && (p != OUTSIDE || !any_codes))
            refused = 1;
    }
    SET_VECTOR_ELT(result, F_PROBLEMS, problems);
    UNPROTECT(1);

    /* Per marker: missing calls, their fill, codes outside 0..2. */
    double calls = 0;
    R_xlen_t with_missing = 0, with_outside = 0;
    for (R_xlen_t k = 0; k < m; k++) {
        calls += s.missing[k];
        with_missing += s.missing[k] > 0;
        with_outside += s.outside[k] > 0;
    }
    SET_VECTOR_ELT(result, F_CALLS, ScalarReal(calls));
    SEXP missing_at = PROTECT(allocVector(INTSXP, with_missing));
    SEXP missing_calls = PROTECT(allocVector(INTSXP, with_missing));
    SEXP fill = PROTECT(allocVector(INTSXP, with_missing));
    SEXP outside_at = PROTECT(allocVector(INTSXP, with_outside));
    int unfillable = 0;
    for (R_xlen_t k = 0, t = 0, u = 0; k < m; k++) {
        if (s.outside[k] > 0)
            INTEGER(outside_at)[u++] = (int)k + 1;
        if (s.missing[k] == 0)
            continue;
        INTEGER(missing_at)[t] = (int)k + 1;
        INTEGER(missing_calls)[t] = s.missing[k];
        int64_t c = n - s.missing[k];
        INTEGER(fill)[t] = c > 0 ? mean_code(s.sums[k], c) : NA_INTEGER;
        unfillable |= c == 0;
        t++;
    }
    SET_VECTOR_ELT(result, F_MISSING_AT, missing_at);
    SET_VECTOR_ELT(result, F_MISSING_CALLS, missing_calls);
    SET_VECTOR_ELT(result, F_FILL, fill);
    SET_VECTOR_ELT(result, F_OUTSIDE_AT, outside_at);
    UNPROTECT(4);

    if (refused || (with_missing > 0 && policy == MISSING_ERROR) ||
        (with_missing > 0 && policy == MISSING_MEAN && unfillable) ||
        (with_missing == m && m > 0 && policy == MISSING_DROP)) {
        UNPROTECT(3);
        return result; /* no codes: the R code says why */
    }

    /* The column sums the library forms when it derives weights: wrapping
     * 32-bit additions, whose result is the exact sum modulo 2^32; they are
     * the library's only when the exact sum lies inside the 32-bit range. */
    int *kept = NULL;
    int n_kept = (int)m;
    if (with_missing > 0 && policy == MISSING_MEAN) {
        fill_missing(out, n, m, INTEGER(missing_at), INTEGER(fill), with_missing);
        for (R_xlen_t t = 0; t < with_missing; t++) {
            R_xlen_t k = INTEGER(missing_at)[t] - 1;
            s.sums[k] += (int64_t)s.missing[k] * INTEGER(fill)[t];
        }
    } else if (with_missing > 0 && policy == MISSING_DROP) {
        n_kept = (int)(m - with_missing);
        SEXP kept_ = PROTECT(allocVector(INTSXP, n_kept));
        kept = INTEGER(kept_);
        for (R_xlen_t k = 0, t = 0; k < m; k++)
            if (s.missing[k] == 0)
                kept[t++] = (int)k + 1;
        SET_VECTOR_ELT(result, F_KEPT, kept_);
        UNPROTECT(1);
    }

    if (derive) {
        R_xlen_t bad = 0;
        for (int t = 0; t < n_kept; t++) {
            int64_t sum = s.sums[kept ? kept[t] - 1 : t];
            bad += sum <= 0 || sum > INT32_MAX;
        }
        SEXP sum_at = PROTECT(allocVector(INTSXP, bad));
        SEXP sum_exact = PROTECT(allocVector(REALSXP, bad));
        for (int t = 0, b = 0; t < n_kept; t++) {
            int k = kept ? kept[t] - 1 : t;
            if (s.sums[k] <= 0 || s.sums[k] > INT32_MAX) {
                INTEGER(sum_at)[b] = k + 1;
                REAL(sum_exact)[b++] = (double)s.sums[k];
            }
        }
        SET_VECTOR_ELT(result, F_SUM_AT, sum_at);
        SET_VECTOR_ELT(result, F_SUM_EXACT, sum_exact);
        UNPROTECT(2);
        if (bad > 0) {
            UNPROTECT(3);
            return result;
        }
    }

    if (kept)
        codes = keep_markers(out, n, m, kept, n_kept);
    SET_VECTOR_ELT(result, F_CODES, codes);
    UNPROTECT(3);
    return result;
}
