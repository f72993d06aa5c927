/* .Call entry points of the PLINK reader (plink_glue.c), for init.c's table. */
#ifndef TALVO_R_PLINK_GLUE_H
#define TALVO_R_PLINK_GLUE_H

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

/* The row count comes back as a double, so counts above the 32-bit integer range still fit. */
SEXP talvo_plink_table_rows_R(SEXP prefix, SEXP table);
SEXP talvo_plink_check_bed_R(SEXP prefix, SEXP n_individuals, SEXP n_markers);
/* NULL individuals means all n_individuals rows; the names and alleles must match the selection in
   length. */
SEXP talvo_plink_decode_R(SEXP prefix, SEXP n_individuals, SEXP n_markers,
                          SEXP individuals, SEXP markers, SEXP count, SEXP rows_names,
                          SEXP column_names, SEXP a1, SEXP a2);

/* Each number must equal its routine's SEXP parameter count, since R checks .Call arguments
   against it. */
#define TALVO_PLINK_CALL_METHODS                                            \
    {"talvo_plink_table_rows", (DL_FUNC)&talvo_plink_table_rows_R, 2},      \
    {"talvo_plink_check_bed", (DL_FUNC)&talvo_plink_check_bed_R, 3},        \
    {"talvo_plink_decode", (DL_FUNC)&talvo_plink_decode_R, 10}

#endif
