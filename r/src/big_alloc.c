/* Allocating the large blocks of a kernel call: the N x N result, an R
 * matrix, and the codes handed to the library, a plain C buffer that lives
 * only for the call (an R vector of that size would also cost R a full
 * garbage collection to make room for it). A failure is told in the user's
 * terms, how large the block would be, rather than as R's bare "cannot
 * allocate vector of size ...". Large blocks are advised to use huge pages,
 * as numpy does for its arrays: the library writes every element of a fresh
 * kernel matrix, and with 4 KiB pages the page faults of that first touch
 * cost several times the kernel itself at gene-sized calls. */
#include "glue.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

static void advise_huge_pages(void *start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t from = ((uintptr_t)start + huge - 1) & ~(huge - 1);
    uintptr_t to = ((uintptr_t)start + bytes) & ~(huge - 1);
    if (bytes >= 4 * huge && to > from)
        madvise((void *)from, to - from, MADV_HUGEPAGE); /* a hint: failure is harmless */
#else
    (void)start;
    (void)bytes;
#endif
}

static void describe(char *failure, size_t size, const char *what,
                     double elements, size_t element_size, const char *reason) {
    snprintf(failure, size, "%s = %.0f %s (%.1f GB), more than %s", what,
             elements, element_size == sizeof(double) ? "doubles" : "integers",
             elements * (double)element_size / 1e9, reason);
}

/* into: an environment to bind the matrix in, as `kernel`, or NULL. */
struct request {
    SEXPTYPE type;
    int nrow, ncol;
    SEXP into;
};

/* A matrix for an environment is bound there at once and does not pass
 * through R's tryCatch as its value: the frames it would pass through would
 * count as references to it (see kernel_store.c). */
static SEXP allocate(void *data) {
    const struct request *r = data;
    SEXP x = allocMatrix(r->type, r->nrow, r->ncol);
    if (r->into == NULL)
        return x;
    defineVar(install("kernel"), x, r->into);
    return ScalarLogical(1);
}

/* Keeps R's own message; R_NilValue marks the failure (the result passes
 * through R's tryCatch, so it must be an R value). */
static SEXP allocation_failed(SEXP condition, void *data) {
    char *reason = data;
    /* A condition is a list whose first element is its message. */
    SEXP message = TYPEOF(condition) == VECSXP && XLENGTH(condition) > 0
                       ? VECTOR_ELT(condition, 0) : R_NilValue;
    snprintf(reason, 200, "R could allocate here (%s)",
             TYPEOF(message) == STRSXP && XLENGTH(message) > 0
                 ? CHAR(STRING_ELT(message, 0)) : "no reason given");
    return R_NilValue;
}

/* The matrix of r, or R_NilValue with failure; a kernel's bound in into is
 * returned as it is found there. */
static SEXP alloc_matrix(const struct request *r, const char *what, char *failure,
                         size_t size) {
    const double elements = (double)r->nrow * (double)r->ncol;
    const size_t element_size = r->type == REALSXP ? sizeof(double) : sizeof(int);
    if (elements > (double)R_XLEN_T_MAX) {
        describe(failure, size, what, elements, element_size,
                 "the 2^52 elements an R vector can hold");
        return R_NilValue;
    }
    char reason[200] = "";
    SEXP x = R_tryCatchError(allocate, (void *)r, allocation_failed, reason);
    if (x == R_NilValue) {
        describe(failure, size, what, elements, element_size, reason);
        return R_NilValue;
    }
    return r->into != NULL ? findVarInFrame(r->into, install("kernel")) : x;
}

static SEXP alloc_kernel(int n, SEXP into, const char *what, char *failure,
                         size_t size) {
    const struct request r = {REALSXP, n, n, into};
    SEXP x = alloc_matrix(&r, what, failure, size);
    if (x != R_NilValue)
        advise_huge_pages(REAL(x), (size_t)n * (size_t)n * sizeof(double));
    return x;
}

SEXP talvo_alloc_kernel(int n, const char *what, char *failure, size_t size) {
    return alloc_kernel(n, NULL, what, failure, size);
}

SEXP talvo_alloc_kernel_in(SEXP env, int n, const char *what, char *failure,
                           size_t size) {
    return alloc_kernel(n, env, what, failure, size);
}

SEXP talvo_alloc_codes_matrix(int n, int m, const char *what, char *failure,
                              size_t size) {
    const struct request r = {INTSXP, n, m, NULL};
    return alloc_matrix(&r, what, failure, size);
}

int *talvo_alloc_codes(R_xlen_t cells, const char *what, char *failure,
                       size_t size) {
    int *codes = malloc(cells > 0 ? (size_t)cells * sizeof(int) : 1);
    if (codes == NULL)
        describe(failure, size, what, (double)cells, sizeof(int),
                 "could be allocated here");
    else
        advise_huge_pages(codes, (size_t)cells * sizeof(int));
    return codes;
}
