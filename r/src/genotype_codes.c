/* Converting the user's genotypes into the codes the data layer reads.
 *
 * R users hold genotypes as an N x M matrix, individuals in rows, stored
 * column by column: each marker's N calls lie together, the layer's
 * marker-major layout. An integer matrix is handed to the layer where it is,
 * its NA_integer_ the mark of a missing call. Any other object (doubles, a
 * data frame, a dgCMatrix, a SnpMatrix) must be converted anyway, and is
 * converted into the individual-major layout the library reads, each
 * individual's M codes together (an M x N integer matrix in R's terms), so
 * that codes without a missing call go to the library without a second
 * copy. One pass over the input, tile by tile, writes that transpose into
 * the caller's buffer, R's missing calls (NA, NaN, raw 0 of a SnpMatrix) as
 * NA_integer_, and notes the values that are no integer code at all (a
 * fraction, an infinity, a double beyond R's integers, an uncertain
 * SnpMatrix call). Everything about the codes themselves (missing calls,
 * codes outside 0, 1, 2, column sums) is the layer's to check. */
#include "genotype_codes.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* Any double the fast path did not take: NA and NaN are missing calls; a code
 * must be a whole number inside R's integer range (whose one extra value,
 * -2^31, is R's NA_integer_ and stays the buffer's mark of a missing call). */
static int double_code(struct scan *s, double x, R_xlen_t k, R_xlen_t i) {
    if (isnan(x))
        return NA_INTEGER;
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
    return v;
}

/* Integers are codes as they stand, NA_integer_ the mark of a missing call. */
static void int_run(struct scan *s, const int *col, R_xlen_t k, R_xlen_t i0,
                    R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    for (R_xlen_t i = i0; i < i1; i++)
        out[i * m + k] = col[i];
}

static void double_run(struct scan *s, const double *col, R_xlen_t k,
                       R_xlen_t i0, R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    for (R_xlen_t i = i0; i < i1; i++) {
        double x = col[i];
        int v;
        if (!(x >= 0.0 && x <= 2.0 && (double)(v = (int)x) == x))
            v = double_code(s, x, k, i);
        out[i * m + k] = v;
    }
}

/* snpStats: raw 1, 2, 3 are 0, 1, 2 copies of the counted allele, 0 is a
 * missing call, and 4 to 255 are uncertain (probabilistic) calls. */
static void raw_run(struct scan *s, const Rbyte *col, R_xlen_t k, R_xlen_t i0,
                    R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    for (R_xlen_t i = i0; i < i1; i++) {
        unsigned r = col[i];
        int v;
        if (r - 1u <= 2u) {
            v = (int)r - 1;
        } else if (r == 0) {
            v = NA_INTEGER;
        } else {
            note(s, UNCERTAIN, k, i, r);
            v = 0;
        }
        out[i * m + k] = v;
    }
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
 * i1 - i0 a multiple of 4: 4 x 4 blocks transposed in registers. A block
 * holding anything but codes 0, 1, 2 takes the scalar steps, which see to
 * missing calls and to every value that is no integer code. */
static void quad_run(struct scan *s, const struct column c[4], R_xlen_t k,
                     R_xlen_t i0, R_xlen_t i1, int *out) {
    const R_xlen_t m = s->m;
    const __m128i flip = _mm_set1_epi32(INT_MIN), two = _mm_set1_epi32(INT_MIN + 2);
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
        s->vector_codes += 16;
        __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        int *o = out + i * m + k;
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi64(t0, t2));
        _mm_storeu_si128((__m128i *)(o + m), _mm_unpackhi_epi64(t0, t2));
        _mm_storeu_si128((__m128i *)(o + 2 * m), _mm_unpacklo_epi64(t1, t3));
        _mm_storeu_si128((__m128i *)(o + 3 * m), _mm_unpackhi_epi64(t1, t3));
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
            if (!(v >= 0.0 && v <= 2.0 && (double)(code = (int)v) == v))
                code = double_code(s, v, k, row[e]);
            out[(R_xlen_t)row[e] * m + k] = code;
        }
    }
}

void talvo_transpose(struct scan *s, SEXP source, int layout, int *codes) {
    if (layout == LAYOUT_SPARSE)
        transpose_sparse(s, source, codes);
    else
        transpose_dense(s, source, layout == LAYOUT_COLUMNS, codes);
}

const int *talvo_codes_in_place(SEXP source, int layout) {
    return layout == LAYOUT_DENSE && TYPEOF(source) == INTSXP ? INTEGER(source) : NULL;
}
