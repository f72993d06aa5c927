# One ibs_kernel call whose kernel is a long vector: N = 46 341 individuals,
# M = 2 markers, 46 341^2 = 2 147 488 281 doubles (17.2 GB). Needs about
# 17.3 GB of free memory; run it by hand (never in tests or CI), under
# /usr/bin/time -v for the peak:
#
#   /usr/bin/time -v Rscript bench/r-wrapper/long_kernel.R RLIB
args <- commandArgs(trailingOnly = TRUE)
library(talvo, lib.loc = args[1])
n <- 46341L
set.seed(1)
G <- matrix(sample(0:2, 2 * n, replace = TRUE), n, 2)
t0 <- proc.time()[["elapsed"]]
K <- ibs_kernel(G)
took <- proc.time()[["elapsed"]] - t0
cat("dim", dim(K), "length", format(length(K), scientific = FALSE),
    "> 2^31 - 1:", length(K) > .Machine$integer.max, "| call", sprintf("%.1f s", took), "\n")
pairs <- cbind(c(1, n, n, 12345, 46340), c(n, 1, n - 1, 40000, 46341))
expected <- apply(pairs, 1, function(p) sum(2 - abs(G[p[1], ] - G[p[2], ])) * 0.5 / 2)
cat("sampled pairs equal the formula:", identical(K[pairs], expected),
    "| diagonal 1 (sampled):", all(K[cbind(c(1, n, 30000), c(1, n, 30000))] == 1), "\n")
