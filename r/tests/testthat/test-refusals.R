kernels <- list(ibs = ibs_kernel,
                weighted = weighted_ibs_kernel,
                interaction = interaction_kernel)

test_that("every kernel refuses genotype objects it cannot use, saying why", {
  liar <- matrix(c(0L, 1L, 2L, 1L), 2, 2)
  class(liar) <- "liar"
  registerS3method("dim", "liar", function(x) c(2000L, 2000L), envir = baseenv())
  cases <- list(
    list(G = c(0, 1, 2), error = "must be a matrix or data frame .* not a vector of 3 values"),
    list(G = NULL, error = "not NULL"),
    list(G = array(0L, c(2, 2, 2)), error = "not an array of 3 dimensions"),
    list(G = liar, error = "class \"liar\"\\) has a dim\\(\\) method that reports 2000 x 2000, but it holds 4 values stored as 2 x 2"),
    list(G = matrix("1", 2, 2), error = "as numbers \\(0, 1, 2\\), not character values; convert them with as.numeric"),
    list(G = matrix(TRUE, 2, 2), error = "not logical values"),
    list(G = matrix(as.raw(1), 2, 2), error = "raw values: .* make it a SnpMatrix"),
    list(G = structure(c(1, 2, 3, 4), dim = c(2L, 2L), class = "integer64"),
         error = "64-bit integers \\(class \"integer64\", package bit64\\)"),
    list(G = data.frame(rs1 = factor(c(0, 1)), rs2 = factor(c(1, 2)), rs3 = 0:1),
         error = "2 factor columns \\(rs1, rs2\\): .* as.integer\\(as.character\\(x\\)\\)"),
    list(G = data.frame(a = 0:1, b = c("1", "2")),
         error = "column b of 'G' must hold genotype codes as numbers .* not character"),
    list(G = matrix(0L, 3, 0), error = "'G' has no markers: the kernels need at least one"),
    list(G = matrix(c(0, 1, 1.5, 2, 0.5, 1), 2),
         error = "2 values that are not a whole number \\(first: 1.5 at row 1, column 2\\)"),
    list(G = matrix(c(0, -Inf, 1, 2), 2), error = "1 infinite value \\(first: -Inf at row 2, column 1\\)"),
    list(G = matrix(c(0, 1, 3e9, 2), 2), error = "1 value outside R's integer range"),
    list(G = matrix(c(0, 1, -2^31, 2), 2), error = "1 value outside R's integer range"),
    list(G = matrix(c(0L, -9L, 1L, 3L, 2L, 2L, -1L, 0L), 2),
         error = "3 markers \\(1, 2, 4\\) have codes outside 0, 1, 2 \\(3 calls, codes -9, -1, 3; the first, -1, of individual 1 at marker 4\\). If they stand for missing calls, set them to NA and choose missing = \"pairwise\", \"mean\" or \"drop\"; to pass them to the library as they are, use codes = \"any\""),
    list(G = matrix(c(0L, 7L, 1L, 1L), 2, dimnames = list(NULL, c("rs7", "rs8"))),
         error = "1 marker \\(1 'rs7'\\) has codes outside 0, 1, 2 \\(1 call, code 7, of individual 2 at marker 1 'rs7'\\)"))
  for (name in names(kernels)) for (case in cases)
    expect_error(kernels[[name]](case$G), case$error, info = paste(name, case$error))
})

test_that("missing calls are refused by default, counted and located", {
  G <- matrix(c(0, NA, 1, 2, NA, 1, 2, 2, 1, NA, NA, 0), 3)
  for (kernel in kernels)
    expect_error(kernel(G), paste0(
      "'G' has 4 missing calls at 3 markers \\(1, 2, 4\\) \\(first: individual 1 at marker 4\\). ",
      "Choose missing = \"pairwise\" to use, for each pair, the markers called in both, ",
      "missing = \"mean\" .* or missing = \"drop\""), class = "talvo_value_error")
  expect_error(ibs_kernel(matrix(c(0L, NA, 1L, 2L), 2)),
               "1 missing call at 1 marker \\(1\\) \\(first: individual 2 at marker 1\\)")
  expect_error(ibs_kernel(G, missing = "zero"),
               "'missing' must be \"error\", \"pairwise\", \"mean\" or \"drop\", not \"zero\"")
  expect_error(ibs_kernel(G, codes = NA), "'codes' must be \"genotype\" or \"any\", not NA")
})

test_that("missing-call policies that cannot go on say so", {
  G <- matrix(c(NA, NA, 1L, 2L, NA, NA), 2, dimnames = list(NULL, c("a", "b", "c")))
  expect_error(ibs_kernel(G, missing = "mean"),
               "2 markers \\(1 'a', 3 'c'\\) have no called individual, so missing = \"mean\" has no mean code to fill in")
  expect_error(ibs_kernel(matrix(c(NA, 1L, NA, NA), 2), missing = "drop"),
               "every marker of 'G' has a missing call \\(3 calls in all\\), so missing = \"drop\" would leave none")
  expect_error(ibs_kernel(matrix(c(NA, 1L), 2), missing = "drop"),
               "every marker of 'G' has a missing call \\(1 call in all\\)")
})

test_that("supplied weights are refused where the kernel would divide by nonsense", {
  G <- matrix(c(0L, 1L, 2L, 1L, 1L, 0L, 2L, 0L, 1L), 3, 3)
  cases <- list(
    list(w = c(1, 2), error = "'weights' has 2 values but 'G' has 3 markers"),
    list(w = 1, error = "'weights' has 1 value but 'G' has 3 markers"),
    list(w = c("1", "2", "3"), error = "numeric vector .* not character values"),
    list(w = factor(1:3), error = "not an object of class \"factor\""),
    list(w = c(1, 1, Inf), error = "weight 3 is infinite"),
    list(w = c(1, NaN, 1), error = "weight 2 is NaN \\(NaN\\)"),
    # R's NA is NA in the message, not the NaN it is bit for bit
    list(w = c(1, NA, 1), error = "weight 2 is NA \\(NA\\)"),
    list(w = c(NA, NaN, NA), error = "3 weights are NA or NaN \\(1: NA, 2: NaN, 3: NA\\)"),
    list(w = c(NA, 1, NA), error = "2 weights are NA \\(1: NA, 3: NA\\)"),
    # accepted once, returning Inf, -Inf and NaN
    list(w = c(1e16, 1, -1e16), error = "weight 3 is negative \\(-10000000000000000\\); each weight must be a finite number, 0 or more"),
    list(w = c(0, 0, 0), error = "the 3 weights add up to 0, and the weighted kernel divides by their total"),
    list(w = c(1e308, 1e308, 1), error = "add up to more than the largest double \\(added in marker order"))
  for (case in cases)
    expect_error(weighted_ibs_kernel(G, case$w), case$error, info = case$error)
  # c(-0, 0, 5e-324): no weight below zero, and a total of 5e-324, not 0
  expect_silent(weighted_ibs_kernel(G, c(-0, 0, 5e-324)))
})

test_that("the weight total is the kernel's, double additions in marker order", {
  G <- matrix(c(0L, 1L, 2L, 1L, 1L, 0L), 2)
  big <- .Machine$double.xmax
  # In marker order each 2^969 is a quarter of the last place of xmax and is
  # lost: the kernel's total is xmax, finite. R's sum() adds in long double,
  # keeps both, and rounds xmax + 2^970 up to Inf: a check by sum() would
  # refuse weights the kernel uses, and the kernel gives finite values.
  w <- c(big, 2^969, 2^969)
  expect_identical(sum(w), Inf)
  expect_silent(K <- weighted_ibs_kernel(G, w)$kernel)
  expect_true(all(is.finite(K)))
  # one step past: xmax + 2^970 is a tie that rounds to even, up, in doubles too
  expect_error(weighted_ibs_kernel(G, c(big, 2^970, 0)), "more than the largest double")
  # with markers dropped, only the weights of the markers kept are added
  Gm <- matrix(c(0L, 1L, NA, 1L), 2)
  expect_error(weighted_ibs_kernel(Gm, c(0, 1), missing = "drop"),
               "the weights of the 1 marker used add up to 0")
  expect_warning(weighted_ibs_kernel(Gm, c(1, 0), missing = "drop"), class = "talvo_missing_calls")
})

test_that("deriving weights is refused for column sums the library cannot use", {
  # The library adds each marker's codes in wrapping 32-bit arithmetic: a sum
  # must be at least 1 and at most 2^31 - 1 (tested at -1, 0, +1 of both).
  int_max <- .Machine$integer.max
  ok <- list(c(1L, 0L), c(int_max - 1L, 1L), c(int_max, 0L))
  for (codes in ok) {
    G <- matrix(c(codes, 1L, 1L), 2)
    expect_silent(r <- weighted_ibs_kernel(G, codes = "any"))
    expect_identical(unname(r$weights[1]), sqrt(4) / sqrt(sum(as.double(codes))))
  }
  cases <- list(
    list(codes = c(int_max, 1L), error = "marker 1 has codes adding up to 2147483648, beyond the 32-bit range"),
    list(codes = c(-int_max, -2L), error = "marker 1 has codes adding up to -2147483649, beyond the 32-bit range"),
    list(codes = c(-int_max, -1L), error = "marker 1 has codes adding up to -2147483648, less than 0"),
    list(codes = c(0L, 0L), error = "marker 1 has codes adding up to 0 \\(an infinite weight\\)"),
    list(codes = c(-1L, 0L), error = "marker 1 has codes adding up to -1, less than 0"))
  for (case in cases)
    expect_error(weighted_ibs_kernel(matrix(c(case$codes, 1L, 1L), 2), codes = "any"),
                 case$error, info = case$error)
  G <- matrix(c(1L, 2L, 0L, 0L, 2L, 1L, 0L, 0L), 2,
              dimnames = list(NULL, c("rs1", "rs2", "rs3", "rs4")))
  expect_error(weighted_ibs_kernel(G), paste0(
    "cannot derive weights, .*: marker 2 'rs2' has codes adding up to 0 .*, marker 4 'rs4' ",
    "has codes adding up to 0 .*underivable = \"leave_out\" leaves such markers out, or pass weights"))
  expect_silent(weighted_ibs_kernel(G, c(1, 1, 1, 1)))
  # a column sum of 0 left only after dropping is refused too, and one that
  # is dropped is not
  expect_error(suppressWarnings(weighted_ibs_kernel(cbind(G, c(NA, 1L)), missing = "drop")),
               "marker 2 'rs2'")
  expect_warning(weighted_ibs_kernel(cbind(G[, c(1, 3)], c(NA, 0L)), missing = "drop"),
                 class = "talvo_missing_calls")
})

test_that("a kernel too large for R is refused in the user's terms", {
  # A sparse matrix without entries: 926820 individuals cost little, but
  # their kernel would be 6.9 TB.
  # Only where the system refuses allocations beyond its memory (Linux's
  # default heuristic, or strict accounting), so that nothing is ever written.
  skip_if_not_installed("Matrix")
  overcommit <- "/proc/sys/vm/overcommit_memory"
  skip_if_not(file.exists(overcommit) && readLines(overcommit) %in% c("0", "2"),
              "allocations beyond memory may not be refused here")
  n <- 926820L
  G <- Matrix::sparseMatrix(i = integer(0), j = integer(0), x = double(0),
                            dims = c(n, 1L))
  expect_error(ibs_kernel(G), paste0(
    "the kernel would be 926820 x 926820 = 858995312400 doubles \\(6872.0 GB\\), ",
    "more than R could allocate here"), class = "talvo_memory_error")
})

test_that("codes too large for R are refused in the user's terms", {
  # A fileset of 10^6 individuals x 10^6 markers whose .bed is a sparse file
  # (no disk used): its codes would be 4 TB, which genotypes() must refuse
  # as the package's memory condition before reading any of them.
  overcommit <- "/proc/sys/vm/overcommit_memory"
  skip_if_not(file.exists(overcommit) && readLines(overcommit) %in% c("0", "2"),
              "allocations beyond memory may not be refused here")
  prefix <- file.path(tempfile("huge"), "set")
  dir.create(dirname(prefix))
  n <- 1e6
  writeLines(sprintf("f i%d 0 0 1 -9", seq_len(n)), paste0(prefix, ".fam"))
  writeLines(sprintf("1 m%d 0 %d A C", seq_len(n), seq_len(n)), paste0(prefix, ".bim"))
  bed <- paste0(prefix, ".bed")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), bed)
  sized <- system2("truncate", c("-s", format(3 + n / 4 * n, scientific = FALSE), shQuote(bed)))
  skip_if_not(sized == 0L && file.size(bed) == 3 + n / 4 * n, "no sparse files here")
  fileset <- read_plink(prefix)
  expect_error(genotypes(fileset), paste0(
    "the codes would be 1000000 individuals x 1000000 markers = 1000000000000 integers ",
    "\\(4000.0 GB\\), more than R could allocate here"), class = "talvo_memory_error")
  unlink(dirname(prefix), recursive = TRUE)
})
