/* The kernel matrix a scan refills region after region. A scan keeps the
 * last kernel it handed to FUN in an environment of its own (its "store",
 * binding `kernel`); the next region's kernel is written into that same R
 * matrix when nothing but the store refers to it any longer, which is R's
 * own rule for changing a value in place: its reference count (NAMED where
 * R counts no references) says it is not shared. When FUN kept it (returned
 * it, stored it, a closure or environment it made holds it) the count is
 * higher, and the region gets a fresh matrix, which takes the old one's
 * place in the store; what FUN kept is never written again. The matrix is an
 * ordinary R vector, inside R's memory accounting. */
#include "glue.h"

static int refillable(SEXP x, int n) {
    if (TYPEOF(x) != REALSXP || ALTREP(x) || MAYBE_SHARED(x) || XLENGTH(x) != (R_xlen_t)n * n)
        return 0;
    SEXP dim = getAttrib(x, R_DimSymbol);
    return TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2 && INTEGER(dim)[0] == n &&
           INTEGER(dim)[1] == n;
}

SEXP talvo_store_kernel(SEXP store, int n, const char *what, char *failure,
                        size_t size, int *reused) {
    SEXP symbol = install("kernel");
    SEXP kept = findVarInFrame(store, symbol);
    *reused = kept != R_UnboundValue && refillable(kept, n);
    if (*reused) {
        /* Its attributes are this region's to set. */
        setAttrib(kept, R_DimNamesSymbol, R_NilValue);
        setAttrib(kept, install("missing"), R_NilValue);
        return kept;
    }
    /* The store lets go of the old one first: unless FUN kept it, R may
     * reclaim its memory for the new one. */
    if (kept != R_UnboundValue)
        defineVar(symbol, R_NilValue, store);
    return talvo_alloc_kernel_in(store, n, what, failure, size);
}
