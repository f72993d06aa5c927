# Every kind of genotype object the kernels read, against a plain integer
# matrix. The shapes are odd (not multiples of the glue's 4 x 4 blocks and
# 8-marker tiles) so that the blocked transpose's edges are covered.

test_that("integer, double, data frame and dgCMatrix input give the same kernels", {
  G <- random_genotypes(n = 263, m = 45, seed = 5)
  dimnames(G) <- list(paste0("id", 1:263), paste0("rs", 1:45))
  expected <- list(ibs = ibs_kernel(G), interaction = interaction_kernel(G),
                   weighted = weighted_ibs_kernel(G))
  expect_identical(expected$ibs, structure(naive_ibs(G), dimnames = list(rownames(G), rownames(G))))
  inputs <- list(double = G + 0, data_frame = as.data.frame(G),
                 mixed_frame = transform(as.data.frame(G), rs3 = rs3 + 0))
  if (requireNamespace("Matrix", quietly = TRUE))
    inputs$dgCMatrix <- Matrix::Matrix(G + 0, sparse = TRUE)
  for (name in names(inputs)) {
    x <- inputs[[name]]
    expect_identical(ibs_kernel(x), expected$ibs, info = name)
    expect_identical(interaction_kernel(x), expected$interaction, info = name)
    expect_identical(weighted_ibs_kernel(x), expected$weighted, info = name)
  }
  # a data frame with automatic row names gives a kernel without dimnames
  expect_null(dimnames(ibs_kernel(as.data.frame(unname(G)))))
})

test_that("a snpStats SnpMatrix is read directly: raw 1, 2, 3 = 0, 1, 2, raw 0 = missing", {
  skip_if_not_installed("snpStats")
  G <- random_genotypes(n = 37, m = 21, seed = 6)
  G[cbind(c(3, 30, 5), c(2, 2, 20))] <- NA
  dimnames(G) <- list(paste0("id", 1:37), paste0("rs", 1:21))
  raw <- G + 1L
  raw[is.na(raw)] <- 0L
  S <- methods::new("SnpMatrix", matrix(as.raw(raw), 37, 21, dimnames = dimnames(G)))
  quietly <- function(expr) suppressMessages(suppressWarnings(expr))
  expect_identical(quietly(ibs_kernel(S, missing = "mean")), quietly(ibs_kernel(G, missing = "mean")))
  expect_identical(quietly(weighted_ibs_kernel(S, missing = "drop")),
                   quietly(weighted_ibs_kernel(G, missing = "drop")))
  expect_identical(ibs_kernel(S, missing = "pairwise"), ibs_kernel(G, missing = "pairwise"))
  expect_error(ibs_kernel(S), "3 missing calls at 2 markers \\(2 'rs2', 20 'rs20'\\)")
  # snpStats' own conversion agrees
  expect_identical(quietly(ibs_kernel(S, missing = "drop")),
                   quietly(ibs_kernel(methods::as(S, "numeric"), missing = "drop")))
  uncertain <- S
  uncertain[4, 7] <- as.raw(200)
  expect_error(ibs_kernel(uncertain), "1 uncertain call \\(raw codes 4 to 255, first: 200 at row 4, column 7\\)")
})

test_that("the library's three .C routines stay reachable by name", {
  G <- rbind(c(0L, 1L, 2L), c(0L, 2L, 2L), c(2L, 1L, 0L))
  codes <- t(G)
  r <- .C("Kernel_IBS", codes, 3L, 3L, kernel = double(9), PACKAGE = "talvo")
  expect_identical(matrix(r$kernel, 3), ibs_kernel(G))
  r <- .C("Kernel_2wayIX", codes, 3L, 3L, kernel = double(9), PACKAGE = "talvo")
  expect_identical(matrix(r$kernel, 3), interaction_kernel(G))
  r <- .C("Kernel_IBS_Weight", codes, 3L, 3L, 0L, weights = double(3),
          kernel = double(9), PACKAGE = "talvo")
  expect_identical(r$weights, weighted_ibs_kernel(G)$weights)
})

test_that("an integer matrix is read in place; other objects are converted, 4 x 4 blocks where they fit", {
  settings <- talvo:::kernel_settings("ibs", "mean", "genotype", NULL, "error", 1L)
  glue <- function(x) talvo:::run_glue("ibs", x, settings)$result
  G <- random_genotypes(n = 263, m = 45, seed = 9)
  expect_true(glue(G)$in_place)
  expect_identical(glue(G)$vector_codes, 0)
  expect_false(glue(G + 0)$in_place)
  expect_false(glue(as.data.frame(G))$in_place)
  # in place or converted, with or without missing calls: the same kernel
  for (H in list(G, replace(G, c(5, 400, 9000), NA)))
    for (policy in c("mean", "drop"))
      expect_identical(suppressWarnings(suppressMessages(ibs_kernel(H, missing = policy))),
                       suppressWarnings(suppressMessages(ibs_kernel(H + 0, missing = policy))))
  # Compiled for x86-64 (SSE2); elsewhere every code takes the scalar steps.
  skip_if_not(R.version$arch %in% c("x86_64", "amd64"))
  # tiles of 8 markers x 256 individuals: 45 markers make 11 groups of four
  # (two per full tile, one in the last 5), 263 individuals 65 blocks of four
  # (64 in the first tile, 1 of the last 7); the rest is scalar
  expected <- 11 * 4 * (256 + 4)
  expect_identical(glue(G + 0)$vector_codes, expected)
  expect_identical(glue(as.data.frame(G))$vector_codes, expected)
  # a block holding a missing call goes to the scalar steps, and only it
  G[2, 3] <- NA
  expect_identical(glue(G + 0)$vector_codes, expected - 16)
  # raw (SnpMatrix) columns take the scalar steps
  skip_if_not_installed("snpStats")
  raw <- G + 1L
  raw[is.na(raw)] <- 0L
  S <- methods::new("SnpMatrix", matrix(as.raw(raw), nrow(G)))
  expect_identical(glue(S)$vector_codes, 0)
})
