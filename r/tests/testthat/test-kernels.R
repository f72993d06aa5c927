test_that("the three kernels give the library's worked examples exactly", {
  G <- rbind(c(0L, 1L, 2L), c(0L, 2L, 2L), c(2L, 1L, 0L))
  expect_identical(ibs_kernel(G), matrix(c(1, 2.5 / 3, 1 / 3,
                                           2.5 / 3, 1, 0.5 / 3,
                                           1 / 3, 0.5 / 3, 1), 3, 3))

  G <- rbind(c(0L, 1L, 2L, 1L), c(1L, 1L, 0L, 2L), c(2L, 0L, 1L, 1L))
  derived <- weighted_ibs_kernel(G)
  expect_identical(derived$weights, sqrt(8) / sqrt(c(3, 2, 3, 4)))
  supplied <- weighted_ibs_kernel(G, c(1, 2, 3, 4))
  expect_identical(sprintf("%.17g", supplied$kernel[1, 2]), "0.44999999999999996")
  expect_identical(supplied$kernel[, 3], c(0.65, 0.5, 1))
  expect_identical(supplied$weights, c(1, 2, 3, 4))

  G <- rbind(c(0L, 1L, 2L), c(1L, 1L, 2L), c(2L, 0L, 1L))
  expect_identical(interaction_kernel(G),
                   matrix(c(10, 10, 3, 10, 16, 9, 3, 9, 10), 3, 3))
})

test_that("individuals in rows: kernels agree with a step-by-step R version", {
  # Not square, so a transposition fault in the wrapper shows; the larger
  # matrix is big enough for the library's vectorised paths, compiled here
  # with R's own flags.
  for (size in list(c(37L, 61L), c(160L, 90L))) {
    G <- random_genotypes(n = size[1], m = size[2], seed = size[1])
    expect_identical(ibs_kernel(G), naive_ibs(G))
    derived <- weighted_ibs_kernel(G)
    expect_identical(derived$weights, sqrt(2 * size[2]) / sqrt(colSums(G)))
    expect_identical(derived$kernel, naive_weighted_ibs(G, derived$weights))
    expect_identical(interaction_kernel(G), naive_interaction(G))
  }
})

test_that("handing derived weights back reproduces the kernel bit for bit", {
  G <- random_genotypes(n = 12, m = 30, seed = 2)
  derived <- weighted_ibs_kernel(G)
  expect_identical(weighted_ibs_kernel(G, derived$weights), derived)
})

test_that("ids travel: row names name the kernel, column names the weights", {
  G <- random_genotypes(n = 4, m = 3, seed = 3)
  dimnames(G) <- list(c("NA06985", "NA06991", "NA06993", "NA06994"),
                      c("rs1", "rs2", "rs3"))
  for (K in list(ibs_kernel(G), interaction_kernel(G),
                 weighted_ibs_kernel(G)$kernel))
    expect_identical(dimnames(K), list(rownames(G), rownames(G)))
  expect_identical(names(weighted_ibs_kernel(G)$weights), colnames(G))
  expect_null(dimnames(ibs_kernel(unname(G))))
})

test_that("whole doubles and data frames give the same kernels as integers", {
  G <- random_genotypes(n = 9, m = 7, seed = 4)
  expected <- interaction_kernel(G)
  expect_identical(interaction_kernel(G + 0), expected)
  expect_identical(interaction_kernel(as.data.frame(G)), expected)
  expect_identical(weighted_ibs_kernel(as.data.frame(G + 0))$kernel,
                   weighted_ibs_kernel(G)$kernel)
})

test_that("one individual and no individuals", {
  expect_identical(ibs_kernel(matrix(c(0L, 2L), 1)), matrix(1, 1, 1))
  expect_identical(interaction_kernel(matrix(c(2L, 1L, 2L), 1)), matrix(34, 1, 1))
  expect_identical(ibs_kernel(matrix(integer(0), 0, 5)), matrix(double(0), 0, 0))
})
