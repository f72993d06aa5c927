/* The package's own C glue between R objects and the data layer: the .Call
 * routines the R functions use, and the allocation of the large blocks. */
#ifndef TALVO_GLUE_H
#define TALVO_GLUE_H

#include <R.h>
#include <Rinternals.h>
#include <stdint.h>

/* R's integers go to the library as its int32_t codes and counts, by .C()
 * and by the glue alike. */
typedef char int_is_32_bits[sizeof(int) == sizeof(int32_t) ? 1 : -1];

/* sources.c: genotype sources, selection, decoding, regions. */
SEXP talvo_r_open(SEXP format, SEXP path, SEXP stamp, SEXP options);
SEXP talvo_r_source_open(SEXP pointer);
SEXP talvo_r_source_info(SEXP pointer);
SEXP talvo_r_source_check(SEXP pointer, SEXP stamp);
SEXP talvo_r_select(SEXP pointer, SEXP table, SEXP choice, SEXP as_mask);
SEXP talvo_r_decode(SEXP pointer, SEXP individuals, SEXP markers, SEXP count,
                    SEXP row_names, SEXP column_names, SEXP a1, SEXP a2);
SEXP talvo_r_regions(SEXP pointer, SEXP how, SEXP a, SEXP b, SEXP c, SEXP d, SEXP e);
SEXP talvo_r_chromosome_key(SEXP labels);

/* kernel_calls.c: one kernel, from the user's genotypes or from a source,
 * to the filled R matrix (see R/genotypes.R and R/kernels.R). */
SEXP talvo_r_kernel(SEXP kind, SEXP source, SEXP layout, SEXP n, SEXP codes,
                    SEXP missing, SEXP weights, SEXP underivable, SEXP threads, SEXP ids,
                    SEXP marker_ids, SEXP store);
SEXP talvo_r_kernel_source(SEXP pointer, SEXP kind, SEXP individuals, SEXP markers,
                           SEXP missing, SEXP count, SEXP weights, SEXP underivable,
                           SEXP threads, SEXP ids, SEXP store);

/* Their entries in the package's registration table (init.c). */
#define TALVO_CALL_METHODS                                                   \
    {"talvo_r_open", (DL_FUNC)&talvo_r_open, 4},                             \
    {"talvo_r_source_open", (DL_FUNC)&talvo_r_source_open, 1},               \
    {"talvo_r_source_info", (DL_FUNC)&talvo_r_source_info, 1},               \
    {"talvo_r_source_check", (DL_FUNC)&talvo_r_source_check, 2},             \
    {"talvo_r_select", (DL_FUNC)&talvo_r_select, 4},                         \
    {"talvo_r_decode", (DL_FUNC)&talvo_r_decode, 8},                         \
    {"talvo_r_regions", (DL_FUNC)&talvo_r_regions, 7},                       \
    {"talvo_r_chromosome_key", (DL_FUNC)&talvo_r_chromosome_key, 1},         \
    {"talvo_r_kernel", (DL_FUNC)&talvo_r_kernel, 12},                        \
    {"talvo_r_kernel_source", (DL_FUNC)&talvo_r_kernel_source, 11}

/* big_alloc.c: the N x N kernel as an R matrix, and the codes as a C buffer
 * of `cells` integers (free() it). On failure R_NilValue / NULL, with
 * failure holding "<what> = ... doubles (... GB), more than ...". */
SEXP talvo_alloc_kernel(int n, const char *what, char *failure, size_t size);
/* The same, bound as `kernel` in the environment env. */
SEXP talvo_alloc_kernel_in(SEXP env, int n, const char *what, char *failure,
                           size_t size);
/* An n x m R integer matrix, as talvo_alloc_kernel (R_NilValue, with failure). */
SEXP talvo_alloc_codes_matrix(int n, int m, const char *what, char *failure, size_t size);
int *talvo_alloc_codes(R_xlen_t cells, const char *what, char *failure,
                       size_t size);

/* kernel_store.c: the N x N kernel kept in the environment `store` (binding
 * `kernel`) when nothing else refers to it (*reused = 1), else a fresh one
 * bound there in its place; R_NilValue, with failure, as talvo_alloc_kernel. */
SEXP talvo_store_kernel(SEXP store, int n, const char *what, char *failure,
                        size_t size, int *reused);

#endif
