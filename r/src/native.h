/* The package's side of the data layer (talvo_data.h): the host R is to the
 * layer, the statuses turned into R conditions, and R values converted to
 * and from the layer's columns and indices. Every .Call routine that calls
 * the layer goes through these. */
#ifndef TALVO_R_NATIVE_H
#define TALVO_R_NATIVE_H

#include <R.h>
#include <Rinternals.h>
#include <stdint.h>

#include "talvo_data.h"

/* host.c ---------------------------------------------------------------- */

/* R as the layer's host: R's dialect in messages, `threads` worker threads,
 * and Ctrl-C polled on the calling thread between blocks of work (inside
 * R_ToplevelExec, so that R's jump never crosses the layer's frames). */
struct r_host {
    talvo_host host;
    int stopped; /* set once an interrupt was seen */
};
void talvo_r_host(struct r_host *h, SEXP threads);

/* Signals the status as the package's R condition (R/native.R,
 * native_failure), an interrupt as R's own; does not return. Free what you
 * hold first. */
NORET void talvo_r_fail(const talvo_status *status);
/* The same when status is not TALVO_OK. */
void talvo_r_check(int code, const talvo_status *status);
/* A block R could not allocate, told as the package's memory condition. */
NORET void talvo_r_fail_memory(const char *message);

/* columns.c ------------------------------------------------------------- */

/* An R vector as a column (in): integer and logical as int64 (`shift` is
 * added to every value: -1 turns R's 1-based indices into the layer's
 * 0-based ones), double as double (the shift added too), character as
 * UTF-8 text; NA (and NaN) cells marked missing. Buffers from R_alloc. */
void talvo_r_column_in(SEXP x, int64_t shift, talvo_column *column);

/* A column (out) as an R vector: int64 as integer where every value fits,
 * else double; text as UTF-8 strings; missing cells NA. */
SEXP talvo_r_column_out(const talvo_column *column);

/* A table's columns as a named list of R vectors (data.frame() makes the
 * frame in R). */
SEXP talvo_r_table_out(const talvo_column *columns, int32_t count);

/* R's 1-based indices (a double or integer vector, checked in R, or NULL)
 * as the layer's 0-based ones, in an R_alloc'd array; *count gets how many.
 * NULL for R NULL. */
const int64_t *talvo_r_indices(SEXP x, int64_t *count);

/* A string as R's UTF-8 CHARSXP. */
SEXP talvo_r_utf8(const char *text);

/* A list of `count` elements named by `names`, elements NULL. */
SEXP talvo_r_named_list(int count, const char *const *names);

/* sources.c ------------------------------------------------------------- */

/* The source held by an external pointer made by talvo_r_open_*; an R
 * error when the pointer was closed or did not survive serialization. */
talvo_source *talvo_r_source(SEXP pointer);

#endif
