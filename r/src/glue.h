/* The package's own C glue between R objects and the library: one .Call per
 * kernel converts the genotypes once into the codes the library reads and
 * allocates the kernel once, as an R matrix the library fills in place. */
#ifndef TALVO_GLUE_H
#define TALVO_GLUE_H

#include <R.h>
#include <Rinternals.h>
#include <stdint.h>

/* R's integers go to the library as its int32_t codes and counts, by .C()
 * and by the glue alike. */
typedef char int_is_32_bits[sizeof(int) == sizeof(int32_t) ? 1 : -1];

/* kernel_calls.c: one kernel, from the user's genotypes to the filled R
 * matrix, or the counts that say why not (see R/genotypes.R). */
SEXP talvo_kernel(SEXP kind, SEXP source, SEXP layout, SEXP n, SEXP codes,
                  SEXP missing, SEXP weights, SEXP ids, SEXP store);

/* Their entries in the package's registration table (init.c). */
#define TALVO_KERNEL_CALL_METHODS                                            \
    {"talvo_kernel", (DL_FUNC)&talvo_kernel, 9}

/* big_alloc.c: the N x N kernel as an R matrix, and the codes as a C buffer
 * of `cells` integers (free() it). On failure R_NilValue / NULL, with
 * failure holding "<what> = ... doubles (... GB), more than ...". */
SEXP talvo_alloc_kernel(int n, const char *what, char *failure, size_t size);
/* The same, bound as `kernel` in the environment env. */
SEXP talvo_alloc_kernel_in(SEXP env, int n, const char *what, char *failure,
                           size_t size);
int *talvo_alloc_codes(R_xlen_t cells, const char *what, char *failure,
                       size_t size);

/* kernel_store.c: the N x N kernel kept in the environment `store` (binding
 * `kernel`) when nothing else refers to it (*reused = 1), else a fresh one
 * bound there in its place; R_NilValue, with failure, as talvo_alloc_kernel. */
SEXP talvo_store_kernel(SEXP store, int n, const char *what, char *failure,
                        size_t size, int *reused);

#endif
