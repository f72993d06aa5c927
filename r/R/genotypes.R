# Checking and converting a genotype matrix for the library.
#
# R users hold genotypes as an N x M matrix, individuals in rows. The library
# wants each individual's M codes one after another, which in R's
# column-major storage is the M x N integer matrix t(G): that transpose, done
# once on integer codes, is the only conversion. The library itself checks
# nothing, so everything that would give meaningless kernels is refused here.

# Largest vector that .C() can pass.
max_c_length <- .Machine$integer.max

fail <- function(...) stop(paste0(...), call. = FALSE)

# "row 3, column 7" of the first TRUE cell of a logical matrix.
first_cell <- function(bad) {
  at <- which(bad, arr.ind = TRUE)[1L, ]
  sprintf("row %d, column %d", at[[1L]], at[[2L]])
}

plural <- function(n, what) sprintf("%d %s%s", n, what, if (n == 1) "" else "s")

# Returns the M x N integer matrix of codes the kernels read.
genotype_codes <- function(G) {
  if (is.data.frame(G)) G <- as.matrix(G)
  if (!is.matrix(G))
    fail("'G' must be a matrix with one row per individual and one column ",
         "per marker, not ", if (is.null(dim(G))) "a vector" else
           paste0("an array of ", length(dim(G)), " dimensions"))
  if (!is.integer(G) && !is.double(G))
    fail("'G' must hold numeric genotype codes (0, 1, 2), not ", typeof(G),
         " values")
  if (ncol(G) == 0L)
    fail("'G' has no markers (0 columns): the kernels need at least one")
  if (length(G) > max_c_length || as.double(nrow(G))^2 > max_c_length)
    fail("'G' is too large: ", nrow(G), " individuals x ", ncol(G),
         " markers exceeds what .C() can pass (2^31 - 1 elements per matrix)")
  if (anyNA(G)) {
    missing <- is.na(G)
    fail("'G' has ", plural(sum(missing), "missing genotype call"), " (NA, ",
         "first at ", first_cell(missing), ") among ", length(G), ": the ",
         "kernels need a code at every marker. Fill them first (for example ",
         "with the marker's rounded mean code) or drop the markers that have them")
  }
  if (is.double(G)) {
    bad <- !is.finite(G)
    if (any(bad))
      fail("'G' has ", plural(sum(bad), "infinite value"), " (first at ",
           first_cell(bad), ": ", G[bad][1L], ")")
    bad <- abs(G) > max_c_length
    if (any(bad))
      fail("'G' has ", plural(sum(bad), "value"), " outside the 32-bit integer ",
           "range (first at ", first_cell(bad), ": ", G[bad][1L], ")")
    bad <- G != trunc(G)
    if (any(bad))
      fail("'G' has ", plural(sum(bad), "non-whole value"), " (first at ",
           first_cell(bad), ": ", G[bad][1L], "); genotype codes count allele ",
           "copies: 0, 1 or 2")
    storage.mode(G) <- "integer"
  }
  # Other integers are valid input to the kernels, but usually a sign that
  # missing calls were coded as numbers (-9, 3, ...).
  odd <- G < 0L | G > 2L
  if (any(odd))
    warning("'G' has ", plural(sum(odd), "code"), " outside 0, 1, 2 (first at ",
            first_cell(odd), ": ", G[odd][1L], "); they enter the kernels as ",
            "they are. If they stand for missing calls, set them to NA and fill them",
            call. = FALSE)
  t(G)
}

# Supplied marker weights: M finite numbers with a non-zero total.
marker_weights <- function(weights, m) {
  if (!is.numeric(weights))
    fail("'weights' must be a numeric vector with one weight per marker")
  if (length(weights) != m)
    fail("'weights' has ", length(weights), " elements but 'G' has ",
         plural(m, "marker"), ": give one weight per marker (column of 'G')")
  if (anyNA(weights))
    fail("'weights' has ", plural(sum(is.na(weights)), "missing value"),
         " (NA, first at position ", which(is.na(weights))[1L], ")")
  if (!all(is.finite(weights)))
    fail("'weights' has infinite values (first at position ",
         which(!is.finite(weights))[1L], ")")
  if (sum(weights) == 0)
    fail("'weights' sum to zero: the weighted kernel divides by their total")
  as.double(weights)
}

# Derived weights are sqrt(2M) / sqrt(column sum): a marker whose codes sum to
# zero or less gets an infinite or NaN weight, which turns every kernel value
# into NaN.
check_derivable <- function(codes, marker_ids) {
  sums <- rowSums(codes)
  bad <- which(!(sums > 0))
  if (length(bad)) {
    shown <- if (is.null(marker_ids)) bad else marker_ids[bad]
    fail("cannot derive weights: ", plural(length(bad), "marker"), " (",
         paste(utils::head(shown, 5L), collapse = ", "),
         if (length(bad) > 5L) ", ..." else "", ") have codes that sum to ",
         "zero or less (every individual has code 0 there), which gives an ",
         "infinite weight and a kernel of NaN. Drop these markers, which tell ",
         "no pair apart, or pass 'weights'")
  }
}

# The library's N*N result as an R matrix named by the individuals.
kernel_matrix <- function(values, n, ids) {
  dim(values) <- c(n, n)
  if (!is.null(ids)) dimnames(values) <- list(ids, ids)
  values
}
