# A scan's results as one table: the regions with a column of FUN's results
# and a column of the errors of the regions that failed (on_error =
# "record"), so that one failed region does not break the table, as
# unlist() of the results does.

scan_results <- function(results, regions) {
  attr(results, "regions") <- regions
  class(results) <- "talvo_scan"
  results
}

failed_regions <- function(x) vapply(unclass(x), inherits, NA, "talvo_region_error")

# column: the name of the results' column. The results are one atomic
# column where each successful region gave one plain value (a number, a
# string), with NA for the failed; otherwise a list column, NULL for the
# failed. `error` holds the message of each failed region's own error.
as.data.frame.talvo_scan <- function(x, row.names = NULL, optional = FALSE, ...,
                                     column = "result") {
  if (!is.character(column) || length(column) != 1L || is.na(column) || !nzchar(column))
    fail("'column' must be one name, for the column of results")
  if (column == "error")
    fail("'column' cannot be \"error\": that column holds the failed regions' errors")
  regions <- attr(x, "regions")
  taken <- intersect(c(column, "error"), names(regions))
  if (length(taken))
    fail("the regions table already has a column \"", taken[1L], "\": ",
         "give as.data.frame() another 'column' name for the results")
  results <- unclass(x)
  names(results) <- NULL
  failed <- failed_regions(x)
  plain <- vapply(results[!failed], function(r)
    is.atomic(r) && length(r) == 1L && is.null(attributes(r)), NA)
  table <- regions
  if (all(plain)) {
    values <- results
    values[failed] <- list(NA)
    table[[column]] <- unlist(values)
  } else {
    results[failed] <- list(NULL)
    table[[column]] <- I(results)
  }
  table$error <- NA_character_
  table$error[failed] <- vapply(unclass(x)[failed], function(e)
    conditionMessage(if (inherits(e$parent, "condition")) e$parent else e), "")
  if (!is.null(row.names)) row.names(table) <- row.names
  table
}

print.talvo_scan <- function(x, ...) {
  failed <- sum(failed_regions(x))
  cat("Scan of ", plural(length(x), "region"),
      if (failed) paste0(", ", failed, " failed") else "", ":\n", sep = "")
  print(as.data.frame(x), ...)
  invisible(x)
}
