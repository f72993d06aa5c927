/* The conversion of the user's genotypes into the codes the data layer reads
 * (genotype_codes.c), used by the kernel calls (kernel_calls.c). */
#ifndef TALVO_GENOTYPE_CODES_H
#define TALVO_GENOTYPE_CODES_H

#include "glue.h"

#include <stdint.h>

/* How the source is laid out: a dense matrix, a data frame's columns, or a
 * dgCMatrix's slots list(i, p, x, Dim). */
enum layout { LAYOUT_DENSE = 0, LAYOUT_COLUMNS = 1, LAYOUT_SPARSE = 2 };

/* Values that are no integer code: they cannot be converted. */
enum problem { INFINITE, NOT_WHOLE, OUT_OF_RANGE, UNCERTAIN, N_PROBLEMS };

struct problem_count {
    double count;
    R_xlen_t first; /* smallest k * N + i among them: R's order for G */
    double value;
};

struct scan {
    R_xlen_t n, m;
    double vector_codes; /* codes the SSE2 blocks converted (for the tests) */
    int in_place;        /* 1: the codes were read where they are, not converted */
    struct problem_count problems[N_PROBLEMS];
};

/* The codes of an integer matrix as they stand (NA_integer_ the mark of a
 * missing call): N x M in R's column-major order, which the data layer reads
 * marker-major; NULL for any other source, which is converted. */
const int *talvo_codes_in_place(SEXP source, int layout);

/* Writes the M x N codes of the source (N = s->n individuals, M = s->m
 * markers) into codes, noting into s what cannot be converted. Missing calls
 * become NA_INTEGER. */
void talvo_transpose(struct scan *s, SEXP source, int layout, int *codes);

#endif
