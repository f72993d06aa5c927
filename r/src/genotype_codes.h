/* The conversion of the user's genotypes into the library's codes
 * (genotype_codes.c), used by the kernel calls (kernel_calls.c). */
#ifndef TALVO_GENOTYPE_CODES_H
#define TALVO_GENOTYPE_CODES_H

#include "glue.h"

#include <stdint.h>

/* How the source is laid out: a dense matrix, a data frame's columns, or a
 * dgCMatrix's slots list(i, p, x, Dim). */
enum layout { LAYOUT_DENSE = 0, LAYOUT_COLUMNS = 1, LAYOUT_SPARSE = 2 };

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
    double vector_codes; /* codes the SSE2 blocks converted (for the tests) */
    struct problem_count problems[N_PROBLEMS];
};

/* Writes the M x N codes of the source (N = s->n individuals, M = s->m
 * markers) into codes, counting into s, whose arrays the caller zeroed.
 * Missing calls are left as NA_INTEGER. */
void talvo_transpose(struct scan *s, SEXP source, int layout, int *codes);

/* floor((2s + c) / 2c): the mean of c called codes summing to s, rounded to
 * the nearest code, ties to the larger. */
int talvo_mean_code(int64_t s, int64_t c);

/* Replaces the missing calls of the markers at[0..markers) (1-based) by
 * fill[0..markers). */
void talvo_fill_missing(int *codes, R_xlen_t n, R_xlen_t m, const int *at,
                        const int *fill, R_xlen_t markers);

/* Leaves only the markers kept[0..n_kept) (1-based, ascending): afterwards
 * codes holds n_kept x N codes. */
void talvo_keep_markers(int *codes, R_xlen_t n, R_xlen_t m, const int *kept,
                        R_xlen_t n_kept);

#endif
