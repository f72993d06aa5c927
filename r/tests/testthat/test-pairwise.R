# missing = "pairwise": each pair uses the markers called in both, against
# the definitions written out pair by pair in R (helper-naive.R).

pairwise_genotypes <- function() {
  G <- random_genotypes(n = 37, m = 29, seed = 11)
  set.seed(12)
  G[sample(length(G), 90)] <- NA
  G[5, ] <- NA                        # no call at all
  G[7:8, ] <- NA                      # 7 and 8 share no called marker
  G[7, 1:3] <- 1L
  G[8, 4:6] <- 2L
  G
}

test_that("pairwise IBS, weighted IBS and interaction kernels of a matrix with NA", {
  G <- pairwise_genotypes()
  K <- ibs_kernel(G, missing = "pairwise")
  expect_identical(unclass(K)[, ], naive_pairwise_ibs(G))
  expect_identical(diag(K)[c(4, 5)], c(1, NaN))
  expect_true(is.nan(K[7, 8]))
  expect_identical(attr(K, "missing"), list(policy = "pairwise", calls = sum(is.na(G)),
                                            markers = which(colSums(is.na(G)) > 0),
                                            dropped = integer(0)))
  w <- seq(0.5, by = 0.25, length.out = ncol(G))
  supplied <- weighted_ibs_kernel(G, w, missing = "pairwise")
  expect_identical(unclass(supplied$kernel)[, ], naive_pairwise_weighted(G, w))
  expect_identical(supplied$weights, w)
  # derived: column sums over the called individuals, sqrt(2M) / sqrt(sum)
  derived <- weighted_ibs_kernel(G, missing = "pairwise")
  expect_identical(derived$weights, sqrt(2 * ncol(G)) / sqrt(colSums(G, na.rm = TRUE)))
  expect_identical(unclass(derived$kernel)[, ], naive_pairwise_weighted(G, derived$weights))
  # interaction: the library's value with missing calls as 0, diagonal too
  zeroed <- G
  zeroed[is.na(zeroed)] <- 0L
  expect_identical(unclass(interaction_kernel(G, missing = "pairwise"))[, ],
                   naive_interaction(zeroed))
})

test_that("without missing calls pairwise is the library's kernel, bit for bit", {
  G <- random_genotypes(n = 70, m = 300, seed = 13)
  expect_identical(ibs_kernel(G, missing = "pairwise"), ibs_kernel(G))
  expect_identical(weighted_ibs_kernel(G, missing = "pairwise"), weighted_ibs_kernel(G))
  expect_identical(interaction_kernel(G, missing = "pairwise"), interaction_kernel(G))
  expect_identical(ibs_kernel(G, missing = "pairwise", threads = 3), ibs_kernel(G))
})

test_that("pairwise refuses what it cannot use", {
  G <- matrix(c(0L, 3L, NA, 1L), 2)
  expect_error(ibs_kernel(G, missing = "pairwise"),
               "has codes outside 0, 1, 2 .*missing = \"pairwise\" needs genotype codes",
               class = "talvo_value_error")
  # codes = "any" passes codes to the library as they are, which knows no
  # missing calls: refused with pairwise, whatever the codes
  for (codes in list(G, matrix(c(0L, 1L, NA, 1L), 2)))
    expect_error(ibs_kernel(codes, missing = "pairwise", codes = "any"),
                 "missing = \"pairwise\" is computed from genotype codes 0, 1, 2 .*codes = \"any\" passes other codes",
                 class = "talvo_value_error")
  expect_error(ibs_kernel(matrix(0L, 2, 2), threads = 0),
               "'threads' must be one whole number from 1 to 1024, not 0")
})
