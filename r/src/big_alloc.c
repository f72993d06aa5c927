/* Allocating the large matrices of a kernel call: the N x N result and the
 * codes handed to the library. A failure is reported in the user's terms
 * (how large the matrix would be) rather than as R's bare "cannot allocate
 * vector of size ...", and large blocks are advised to use huge pages, as
 * numpy does for its arrays: the library writes every element of a fresh
 * kernel matrix, and with 4 KiB pages the page faults of that first touch
 * cost several times the kernel itself at gene-sized calls. */
#include "glue.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

struct request {
    SEXPTYPE type;
    int nrow, ncol;
};

static SEXP allocate(void *data) {
    const struct request *r = data;
    return allocMatrix(r->type, r->nrow, r->ncol);
}

/* Keeps R's own message for the report; R_NilValue marks the failure (the
 * result passes through R's tryCatch, so it must be an R value). */
static SEXP allocation_failed(SEXP condition, void *data) {
    char *reason = data;
    /* A condition is a list whose first element is its message. */
    SEXP message = TYPEOF(condition) == VECSXP && XLENGTH(condition) > 0
                       ? VECTOR_ELT(condition, 0) : R_NilValue;
    snprintf(reason, 200, "%s",
             TYPEOF(message) == STRSXP && XLENGTH(message) > 0
                 ? CHAR(STRING_ELT(message, 0)) : "no reason given");
    return R_NilValue;
}

static void advise_huge_pages(void *start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t from = ((uintptr_t)start + huge - 1) & ~(huge - 1);
    uintptr_t to = ((uintptr_t)start + bytes) & ~(huge - 1);
    if (to > from)
        madvise((void *)from, to - from, MADV_HUGEPAGE); /* a hint: failure is harmless */
#else
    (void)start;
    (void)bytes;
#endif
}

SEXP talvo_alloc_matrix(SEXPTYPE type, int nrow, int ncol, const char *what) {
    const double elements = (double)nrow * (double)ncol;
    const size_t size = type == REALSXP ? sizeof(double) : sizeof(int);
    const char *unit = type == REALSXP ? "doubles" : "integers";
    const double gb = elements * (double)size / 1e9;
    if (elements > (double)R_XLEN_T_MAX)
        errorcall(R_NilValue,
                  "%s = %.0f %s (%.1f GB), more than the 2^52 elements an R "
                  "vector can hold", what, elements, unit, gb);

    struct request r = {type, nrow, ncol};
    char reason[200] = "";
    SEXP x = R_tryCatchError(allocate, &r, allocation_failed, reason);
    if (x == R_NilValue)
        errorcall(R_NilValue, "%s = %.0f %s (%.1f GB), more than R could "
                  "allocate here (%s)", what, elements, unit, gb, reason);
    if (elements * (double)size >= 4e6)
        advise_huge_pages(type == REALSXP ? (void *)REAL(x) : (void *)INTEGER(x),
                          (size_t)elements * size);
    return x;
}
