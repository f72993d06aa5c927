# Marker weights for the weighted IBS kernel, checked the way the library
# uses them: it divides by their total, which the C glue forms as the library
# does, by double additions in marker order (not R's sum(), which adds in
# long double).

# Supplied weights: one finite weight of 0 or more per marker (column) of G.
check_weights <- function(weights, m) {
  if (!is.numeric(weights) || is.object(weights))
    fail("'weights' must be a numeric vector with one weight per marker, not ",
         if (is.object(weights)) paste0("an object of class \"", class(weights)[1L], "\"")
         else paste0(typeof(weights), " values"))
  if (length(weights) != m)
    fail("'weights' has ", plural(length(weights), "value"), " but 'G' has ",
         plural(m, "marker"), ": give one weight per marker (column of 'G')")
  w <- as.double(weights)
  bad <- which(!is.finite(w))
  if (length(bad))
    fail("'weights' has ", plural(length(bad), "non-finite value"), " (",
         weight_list(bad, w), "): every weight must be a finite number, 0 or more")
  bad <- which(w < 0)
  if (length(bad))
    fail("'weights' has ", plural(length(bad), "negative value"), " (",
         weight_list(bad, w), "): weights must be 0 or more")
  w
}

# "marker 2: NA, marker 7: -1"
weight_list <- function(at, w) {
  shown <- utils::head(at, 5L)
  values <- vapply(w[shown], format, "", digits = 15)
  paste0(paste0("marker ", shown, ": ", values, collapse = ", "),
         if (length(at) > 5L) ", ..." else "")
}

# The total of the weights of the markers kept, as the kernel forms it (in
# the C glue), when it is no divisor.
refuse_weight_total <- function(total, dropped) {
  of <- if (dropped) "the weights of the markers kept" else "'weights'"
  if (total == 0)
    fail(of, " add up to 0: the weighted kernel divides by their total")
  fail(of, " add up to more than the largest double (", .Machine$double.xmax,
       ") when added in marker order, as the weighted kernel adds them: ",
       "scale them down")
}
