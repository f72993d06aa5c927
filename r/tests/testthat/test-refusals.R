kernels <- list(ibs = ibs_kernel,
                weighted = weighted_ibs_kernel,
                interaction = interaction_kernel)

test_that("every kernel refuses genotype matrices it cannot use", {
  with_na <- matrix(c(0, NA, 1, 2, NA, 1), 2)
  cases <- list(
    list(G = c(0, 1, 2), error = "must be a matrix .* not a vector"),
    list(G = array(0L, c(2, 2, 2)), error = "not an array of 3 dimensions"),
    list(G = matrix("1", 2, 2), error = "numeric genotype codes .* not character"),
    list(G = matrix(TRUE, 2, 2), error = "numeric genotype codes .* not logical"),
    list(G = matrix(0L, 3, 0), error = "no markers"),
    list(G = with_na, error = "2 missing genotype calls \\(NA, first at row 2, column 1\\) among 6"),
    list(G = matrix(c(0, 1, 1.5, 2), 2), error = "1 non-whole value \\(first at row 1, column 2: 1.5\\)"),
    list(G = matrix(c(0, Inf, 1, 2), 2), error = "1 infinite value .*row 2, column 1"),
    list(G = matrix(c(0, 1, 3e9, 2), 2), error = "outside the 32-bit integer range"))
  for (name in names(kernels)) for (case in cases)
    expect_error(kernels[[name]](case$G), case$error, info = name)
})

test_that("codes outside 0, 1, 2 are computed but flagged", {
  G <- matrix(c(0L, -9L, 1L, 2L), 2)
  for (kernel in kernels[c("ibs", "interaction")])
    expect_warning(kernel(G), "1 code outside 0, 1, 2 \\(first at row 2, column 1: -9\\)")
})

test_that("bad supplied weights are refused", {
  G <- matrix(c(0L, 1L, 2L, 1L, 1L, 0L), 2)
  cases <- list(
    list(w = c(1, 2), error = "'weights' has 2 elements but 'G' has 3 markers"),
    list(w = c(1, NA, 2), error = "1 missing value \\(NA, first at position 2\\)"),
    list(w = c(1, 2, Inf), error = "infinite values \\(first at position 3\\)"),
    list(w = c("1", "2", "3"), error = "numeric vector"),
    list(w = c(1, -1, 0), error = "sum to zero"))
  for (case in cases)
    expect_error(weighted_ibs_kernel(G, case$w), case$error)
})

test_that("deriving weights is refused where a marker's codes sum to zero", {
  G <- matrix(c(1L, 2L, 0L, 0L, 2L, 1L, 0L, 0L), 2,
              dimnames = list(NULL, c("rs1", "rs2", "rs3", "rs4")))
  expect_error(weighted_ibs_kernel(G), "2 markers \\(rs2, rs4\\) have codes that sum to zero")
  expect_silent(weighted_ibs_kernel(G, c(1, 1, 1, 1)))
})
