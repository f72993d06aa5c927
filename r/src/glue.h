/* The package's own C glue between R objects and the library: .Call routines
 * that convert genotypes once into the codes the library reads, and that
 * allocate each kernel once, as an R matrix the library fills in place. */
#ifndef TALVO_GLUE_H
#define TALVO_GLUE_H

#include <R.h>
#include <Rinternals.h>
#include <stdint.h>

/* R's integers go to the library as its int32_t codes and counts, by .C()
 * and by the glue alike. */
typedef char int_is_32_bits[sizeof(int) == sizeof(int32_t) ? 1 : -1];

/* genotype_codes.c */
SEXP talvo_genotype_codes(SEXP source, SEXP layout, SEXP n, SEXP any_codes,
                          SEXP policy, SEXP derive);

/* kernel_calls.c */
/* codes: an M x N integer matrix; ids: NULL or N strings; record: NULL or the
 * record of missing calls handled, attached as attr(kernel, "missing"). */
SEXP talvo_ibs(SEXP codes, SEXP ids, SEXP record);
SEXP talvo_weighted_ibs(SEXP codes, SEXP weights, SEXP ids, SEXP record);
SEXP talvo_interaction(SEXP codes, SEXP ids, SEXP record);
SEXP talvo_weight_total(SEXP weights);

/* Their entries in the package's registration table (init.c). */
#define TALVO_KERNEL_CALL_METHODS                                            \
    {"talvo_genotype_codes", (DL_FUNC)&talvo_genotype_codes, 6},            \
    {"talvo_ibs", (DL_FUNC)&talvo_ibs, 3},                                  \
    {"talvo_weighted_ibs", (DL_FUNC)&talvo_weighted_ibs, 4},                \
    {"talvo_interaction", (DL_FUNC)&talvo_interaction, 3},                  \
    {"talvo_weight_total", (DL_FUNC)&talvo_weight_total, 1}

/* big_alloc.c: an R matrix of nrow x ncol elements, or an R error that says
 * in the user's terms what could not be allocated ("the kernel would be
 * ..."). Large ones are backed by huge pages where the system offers them, so
 * that filling them costs far fewer page faults. */
SEXP talvo_alloc_matrix(SEXPTYPE type, int nrow, int ncol, const char *what);

#endif
