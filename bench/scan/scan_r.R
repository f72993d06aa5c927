# Times the R package's scan_regions on a fileset in 50-marker windows: the
# scan in this session (plan sequential), then future multisession with
# 1, 2, 4, 8 workers (speed-up over one worker); times are the best of two
# runs, and every run's results are checked to be those of the sequential
# scan, bit for bit. Prints Markdown table rows.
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

# In this session: the whole scan, with the package's ibs_kernel() calls
# timed inside it (the R wrapper: its missing-call fill, the N x N result
# and the library call).
future::plan(future::sequential)
spent <- new.env()
spent$kernel <- 0
original <- talvo::ibs_kernel
utils::assignInNamespace("ibs_kernel", function(...) {
  started <- proc.time()[["elapsed"]]
  on.exit(spent$kernel <- spent$kernel + proc.time()[["elapsed"]] - started)
  original(...)
}, "talvo")
timed <- system.time(expected <- scan())[["elapsed"]]
utils::assignInNamespace("ibs_kernel", original, "talvo")
kernel <- spent$kernel
cat(sprintf(paste0("R, one session: %.1f ms per region, of which ibs_kernel %.1f ms ",
                   "(outside it: %.0f%%)\n\n"),
            timed / windows * 1e3, kernel / windows * 1e3, 100 * (timed - kernel) / timed))
one <- min(timed, system.time(scan())[["elapsed"]])
cat(sprintf("| R, this session (plan sequential) | 1 | %.2f s | %.1f ms | |\n",
            one, one / windows * 1e3))
first <- NULL
for (k in workers) {
  future::plan(future::multisession, workers = k)
  invisible(scan_regions(fileset, regions[seq_len(k), ], FUN = small_statistic,
                         missing = "mean"))       # the sessions started, talvo loaded
  took <- min(vapply(1:2, function(i) {
    elapsed <- system.time(got <- scan())[["elapsed"]]
    stopifnot(identical(unname(unlist(got)), unname(unlist(expected))))
    elapsed
  }, 0))
  if (is.null(first)) first <- took
  cat(sprintf("| R future multisession | %d | %.2f s | %.1f ms | %.2f |\n", k, took,
              took / windows * 1e3, first / took))
  future::plan(future::sequential)
}
