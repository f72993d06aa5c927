# One ibs_kernel call on an N x M integer genotype matrix, for /usr/bin/time -v:
# the peak resident size it reports is the R process with the input, the codes
# handed to the library and the kernel. Prints the sizes those take, the
# process's resident size just before the call (R itself and the input) and
# its peak, from /proc (Linux).
#
#   Rscript peak_memory.R RLIB N M
args <- commandArgs(trailingOnly = TRUE)
library(talvo, lib.loc = args[1])
n <- as.integer(args[2]); m <- as.integer(args[3])
set.seed(1)
G <- matrix(sample(0:2, n * m, replace = TRUE), n, m)
invisible(gc(reset = TRUE))
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
before <- status("VmRSS")
start <- proc.time()[["elapsed"]]
K <- ibs_kernel(G)
took <- proc.time()[["elapsed"]] - start
mb <- function(bytes) sprintf("%.1f MB", bytes / 1e6)
cat("input", mb(4 * n * m), "| one integer copy", mb(4 * n * m),
    "| kernel", mb(8 * n * n), "| call", sprintf("%.2f s", took), "\n")
cat("resident before the call", mb(before), "| peak", mb(status("VmHWM")),
    "| peak - before", mb(status("VmHWM") - before), "\n")
