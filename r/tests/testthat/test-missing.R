# Missing calls and odd codes, scattered over a matrix large enough for the
# glue's blocked paths, against the same policy written out in R.

# missing = "mean" in R: each NA becomes floor((2s + c) / 2c), s the sum and c
# the number of the marker's called codes.
fill_with_means <- function(G) {
  for (k in which(colSums(is.na(G)) > 0)) {
    called <- G[!is.na(G[, k]), k]
    s <- sum(called)
    c <- length(called)
    G[is.na(G[, k]), k] <- floor((2 * s + c) / (2 * c))
  }
  G
}

scattered <- function(n, m, seed, values = NA) {
  G <- random_genotypes(n, m, seed)
  cells <- sample(n * m, 40)
  G[cells] <- sample(values, 40, replace = TRUE)
  G
}

quietly <- function(expr) suppressMessages(suppressWarnings(expr))

test_that("mean and drop give the kernels of the matrix filled or cut in R", {
  G <- scattered(n = 301, m = 67, seed = 7)
  with_na <- which(colSums(is.na(G)) > 0)
  record <- list(policy = "mean", calls = 40L, markers = with_na, dropped = integer(0))
  filled <- fill_with_means(G)
  for (x in list(G, G + 0, as.data.frame(G))) {
    K <- quietly(ibs_kernel(x, missing = "mean"))
    expect_identical(attr(K, "missing"), record)
    attr(K, "missing") <- NULL
    expect_identical(K, ibs_kernel(filled))
  }
  K <- quietly(interaction_kernel(G, missing = "drop"))
  expect_identical(attr(K, "missing"),
                   list(policy = "drop", calls = 40L, markers = with_na, dropped = with_na))
  attr(K, "missing") <- NULL
  expect_identical(K, interaction_kernel(G[, -with_na]))

  # the weighted kernel: the record on $kernel, derived weights for the kept
  # markers only, supplied weights subset to them
  colnames(G) <- paste0("rs", seq_len(ncol(G)))
  w <- quietly(weighted_ibs_kernel(G, missing = "drop"))
  expect_identical(names(w$weights), colnames(G)[-with_na])
  expect_identical(unname(w$weights), unname(sqrt(2 * (67 - length(with_na))) / sqrt(colSums(G[, -with_na]))))
  expect_identical(attr(w$kernel, "missing")$dropped, with_na)
  supplied <- quietly(weighted_ibs_kernel(G, weights = seq_len(67), missing = "drop"))
  expect_identical(supplied$weights, setNames(as.double(seq_len(67)[-with_na]), colnames(G)[-with_na]))
  kernel <- supplied$kernel
  attr(kernel, "missing") <- NULL
  expect_identical(kernel, weighted_ibs_kernel(G[, -with_na], seq_len(67)[-with_na])$kernel)

  # no missing call, no record, nothing said
  expect_silent(K <- ibs_kernel(filled, missing = "drop"))
  expect_null(attr(K, "missing"))
})

test_that("drop warns and mean tells what they did, with the record", {
  G <- matrix(c(0L, 1L, NA, 1L, 2L, 0L, NA, 1L, 2L), 3,
              dimnames = list(NULL, c("rs1", "rs2", "rs3")))
  dropped <- tryCatch(ibs_kernel(G, missing = "drop"), warning = identity)
  expect_s3_class(dropped, c("talvo_missing_calls", "warning"))
  expect_identical(conditionMessage(dropped), paste0(
    "'G' has 2 missing calls at 2 markers (rs1, rs3): they were left out ",
    "(missing = \"drop\"), 1 marker kept"))
  expect_identical(dropped$record, list(policy = "drop", calls = 2, markers = c(1L, 3L),
                                        dropped = c(1L, 3L)))
  filled <- tryCatch(ibs_kernel(G, missing = "mean"), message = identity)
  expect_s3_class(filled, c("talvo_missing_calls", "message"))
  expect_match(conditionMessage(filled), "filled with each marker's mean code \\(missing = \"mean\"\\)")
  expect_silent(ibs_kernel(G, missing = "pairwise"))
})

test_that("the mean code is rounded exactly, ties to the larger code", {
  # one marker per case: the called codes, then one missing call
  cases <- list(c(0, 1), c(1, 2), c(0, 0, 1), c(0, 1, 1), c(0, 2), c(2, 2, 1),
                c(-1, -2), c(-1, 0), c(-3, 0, 0))
  expected <- c(1, 2, 0, 1, 1, 2, -1, 0, -1)
  for (t in seq_along(cases)) {
    G <- cbind(c(cases[[t]], NA), 0:length(cases[[t]]) %% 3)
    K <- quietly(interaction_kernel(G, missing = "mean", codes = "any"))
    filled <- G
    filled[nrow(G), 1] <- expected[t]
    expect_identical(unclass(K)[seq_len(nrow(G)), ], interaction_kernel(filled, codes = "any"),
                     info = paste(cases[[t]], collapse = " "))
  }
  # a sum beyond the 32-bit range, and a tie: (3 (2^31 - 1) + 1) / 4 is
  # 1610612735.5, which becomes 1610612736
  big <- .Machine$integer.max
  G <- cbind(c(big, big, big, 1L, NA), 1L)
  K <- quietly(interaction_kernel(G, missing = "mean", codes = "any"))
  G[5, 1] <- 1610612736L
  attr(K, "missing") <- NULL
  expect_identical(K, interaction_kernel(G, codes = "any"))
})

test_that("codes outside 0, 1, 2 are counted wherever they lie, and pass with codes = \"any\"", {
  G <- scattered(n = 150, m = 33, seed = 8, values = c(-9L, 3L, -1L))
  odd <- G < 0L | G > 2L
  markers <- which(colSums(odd) > 0)
  # the first in the layer's order: individual by individual
  first <- arrayInd(which(t(odd))[1L], dim(t(odd)))[1L, 2:1]
  expect_error(ibs_kernel(G), paste0(
    length(markers), " markers \\(", paste(head(markers, 6), collapse = ", "),
    ", ...\\) have codes outside 0, 1, 2 \\(40 calls, codes -9, -1, 3; the first, ",
    G[first[1], first[2]], ", of individual ", first[1], " at marker ", first[2], "\\)"),
    class = "talvo_value_error")
  expect_identical(ibs_kernel(G, codes = "any"), naive_ibs(G))
  expect_identical(interaction_kernel(G + 0, codes = "any"), naive_interaction(G))
  # codes = "any" with missing calls: the mean of whatever codes were called
  G[3, 4] <- NA
  expect_identical(unclass(quietly(ibs_kernel(G, missing = "mean", codes = "any")))[, ],
                   ibs_kernel(fill_with_means(G), codes = "any"))
})
