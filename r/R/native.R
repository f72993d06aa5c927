# The data layer's failures as R conditions, and the settings every native
# call shares.
#
# The data layer (talvo_data.h, compiled into the package's DLL) writes its
# messages in their final wording, in R's terms (1-based positions,
# missing = "mean"); the glue in src/ signals them through native_failure()
# with the class of their status, so that callers can tell a damaged file
# from a bad argument without reading the message.

# Classes by status (talvo_data.h's TALVO_* codes). File errors also carry
# the older talvo_plink_* classes, which callers may test for.
native_classes <- list(
  "1" = c("talvo_not_found", "talvo_plink_not_found", "talvo_file_error", "talvo_plink_error"),
  "2" = c("talvo_io_error", "talvo_file_error", "talvo_plink_error"),
  "3" = c("talvo_format_error", "talvo_plink_corrupt", "talvo_file_error", "talvo_plink_error"),
  "4" = "talvo_value_error",
  "5" = "talvo_key_error",
  "6" = "talvo_index_error",
  "7" = "talvo_type_error",
  "8" = "talvo_memory_error",
  "10" = c("talvo_changed", "talvo_file_error", "talvo_plink_error"))

talvo_condition <- function(message, classes, ...) {
  structure(class = c(classes, "talvo_error", "error", "condition"),
            list(message = message, call = NULL, ...))
}

# Called from C (src/host.c) with the status and its message; never returns.
# A stop asked for by Ctrl-C (status 9) is R's own interrupt, signalled
# once the data layer has let go of everything it held.
native_failure <- function(code, message) {
  if (code == 9L) {
    signalCondition(structure(class = c("talvo_interrupted", "interrupt", "condition"),
                              list(message = message, call = NULL)))
    invokeRestart("abort")
  }
  classes <- native_classes[[as.character(code)]]
  stop(talvo_condition(message, if (is.null(classes)) character(0) else classes))
}

# The count of worker threads for long native work.
check_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads != trunc(threads) || threads < 1 || threads > 1024)
    fail("'threads' must be one whole number from 1 to 1024, not ",
         if (is.numeric(threads) && length(threads) == 1L) format(threads)
         else deparse1(threads))
  as.integer(threads)
}

# Settings as the data layer numbers them.
missing_code <- function(missing)
  match(choice(missing, c("error", "pairwise", "mean", "drop"), "missing"),
        c("error", "mean", "drop", "pairwise")) - 1L
count_code <- function(count) match(choice(count, c("A1", "minor"), "count"), c("A1", "minor")) - 1L
underivable_code <- function(underivable)
  match(choice(underivable, c("error", "leave_out"), "underivable"), c("error", "leave_out")) - 1L
