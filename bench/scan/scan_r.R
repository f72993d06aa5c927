# Times the R package's scan_regions on a fileset in 50-marker windows: the
# scan in this session (plan sequential), then future multisession with
# 1, 2, 4, 8 workers; every run's results are checked to be those of the
# sequential scan, bit for bit. Prints Markdown table rows.
#
#   Rscript bench/scan/scan_r.R PREFIX [WINDOWS=400] [WORKERS=1,2,4,8]
args <- commandArgs(trailingOnly = TRUE)
prefix <- args[1L]
windows <- if (length(args) >= 2L) as.integer(args[2L]) else 400L
workers <- if (length(args) >= 3L) as.integer(strsplit(args[3L], ",")[[1L]]) else c(1L, 2L, 4L, 8L)
suppressPackageStartupMessages(library(talvo))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")

WINDOW <- 50L
fileset <- read_plink(prefix)
n <- nrow(fileset$individuals)
windows <- min(windows, nrow(fileset$markers) %/% WINDOW)
first <- (seq_len(windows) - 1L) * WINDOW + 1L
regions <- data.frame(chromosome = fileset$markers$chromosome[first],
                      start = fileset$markers$position[first],
                      end = fileset$markers$position[first + WINDOW - 1L])
sample <- seq(1L, n, by = 50L)
small_statistic <- function(K, region) mean(K[sample, sample])

scan <- function() scan_regions(fileset, regions, FUN = small_statistic, missing = "mean")

# In this session: the whole scan, and apart from it the kernel calls alone
# (ibs_kernel on each region's genotypes, missing calls filled by the wrapper).
future::plan(future::sequential)
one <- system.time(expected <- scan())[["elapsed"]]
kernel <- 0
for (i in seq_len(windows)) {
  G <- genotypes(fileset, markers = first[i] + 0:(WINDOW - 1L))
  kernel <- kernel + system.time(K <- ibs_kernel(G, missing = "mean"))[["elapsed"]]
}
rm(K)
cat(sprintf("R, one session: %.1f ms per region, of which ibs_kernel %.1f ms (outside it: %.0f%%)\n\n",
            one / windows * 1e3, kernel / windows * 1e3, 100 * (one - kernel) / one))
cat(sprintf("| R, this session (plan sequential) | 1 | %.2f s | %.1f ms | 1.00 |\n",
            one, one / windows * 1e3))
for (k in workers) {
  future::plan(future::multisession, workers = k)
  invisible(scan_regions(fileset, regions[seq_len(k), ], FUN = small_statistic,
                         missing = "mean"))       # the sessions started, talvo loaded
  took <- system.time(got <- scan())[["elapsed"]]
  stopifnot(identical(unname(unlist(got)), unname(unlist(expected))))
  cat(sprintf("| R future multisession | %d | %.2f s | %.1f ms | %.2f |\n", k, took,
              took / windows * 1e3, one / took))
  future::plan(future::sequential)
}
