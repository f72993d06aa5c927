# Times the R package's kernels against the library called directly from C
# (direct.c) on the same genotypes, at the shapes the wrapper is judged by.
# Prints one Markdown table row per shape and kernel.
#
#   Rscript wrapper.R RLIB DIRECT_PROGRAM [REPS]
args <- commandArgs(trailingOnly = TRUE)
library(talvo, lib.loc = args[1])
direct <- args[2]
reps <- if (length(args) >= 3) as.integer(args[3]) else 5L

# Each marker's allele frequency log-uniform in 0.005-0.5, codes binomial(2, p),
# individuals in rows as R users hold them.
genotypes <- function(n, m, seed = 1) {
  set.seed(seed)
  p <- exp(runif(m, log(0.005), log(0.5)))
  G <- matrix(rbinom(n * m, 2L, rep(p, each = n)), n, m)
  # a marker without any copy would make the derived weights infinite
  empty <- which(colSums(G) == 0)
  G[1L, empty] <- 1L
  G
}

# The fastest of `reps` calls, each result dropped before the next call. No
# gc() in between: R collects when its own rules say so, and a call that an
# allocation's collection slows is not the fastest (see the separate line on
# R's collections).
# Times are CPU time of the process (user + system, page faults included),
# as direct.c measures them: on a shared machine the wall clock also counts
# the time other processes held the core.
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
fastest <- function(f, reps) {
  best <- Inf
  for (r in seq_len(reps)) {
    t0 <- cpu()
    x <- f()
    best <- min(best, cpu() - t0)
    rm(x)
  }
  best
}

shapes <- list(gene = c(4000L, 64L), genome = c(1000L, 28501L))
calls <- list(
  ibs = function(G) ibs_kernel(G),
  weighted = function(G) weighted_ibs_kernel(G),
  interaction = function(G) interaction_kernel(G))

cat("| shape | kernel | C, kernel reused | C, new kernel | C, new kernel on huge pages | R wrapper | R / C reused | R / C new, huge pages |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (name in names(shapes)) {
  n <- shapes[[name]][1]; m <- shapes[[name]][2]
  G <- genotypes(n, m)
  file <- tempfile(fileext = ".i32")
  writeBin(as.vector(t(G)), file, size = 4L)
  for (kernel in names(calls)) {
    c_times <- as.numeric(strsplit(system2(direct, c(file, n, m, kernel, reps),
                                           stdout = TRUE), " ")[[1]])
    if (kernel == "ibs") ibs_c <- c_times
    r_time <- fastest(function() calls[[kernel]](G), reps)
    ms <- function(s) sprintf("%.1f ms", 1000 * s)
    cat(sprintf("| %d x %d | %s | %s | %s | %s | %s | %.2f | %.2f |\n", n, m, kernel,
                ms(c_times[1]), ms(c_times[2]), ms(c_times[3]), ms(r_time),
                r_time / c_times[1], r_time / c_times[3]))
  }
  # the same genotypes held as doubles, as many R users hold them
  Gd <- G + 0
  r_time <- fastest(function() ibs_kernel(Gd), reps)
  cat(sprintf("| %d x %d | ibs, G double | %s | | | %s | %.2f | |\n", n, m,
              ms(ibs_c[1]), ms(r_time), r_time / ibs_c[1]))
  rm(Gd)
  # what R itself pays to make a new N x N matrix (filled with 0)
  r_time <- fastest(function() matrix(0, n, n), reps)
  cat(sprintf("| %d x %d | R's matrix(0, N, N) | | | | %s | | |\n", n, m, ms(r_time)))
  unlink(file)
}
# What R's own full collection costs in this session (every allocation of a
# large R object may start one).
cat(sprintf("\nR's full garbage collection (gc()), fastest of %d: %.1f ms\n", reps,
            1000 * fastest(function() gc(), reps)))
