# The main job run on filesets unlike the bundled one: two populations, two
# chromosomes, and on the second every call missing, so that its window has
# no result; then one whose only window has none. The job must finish, write
# such windows as NA, say why in the summary, and write plain tab-separated
# fields.
#
#   Rscript tests/main/main_job_test.R R_LIBRARY   (where talvo is installed)
args <- commandArgs(trailingOnly = TRUE)
library_dir <- normalizePath(args[[1]])
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
job <- normalizePath(file.path(here, "..", "..", "main", "run_main.R"))
work <- tempfile("main-job-")
dir.create(work)

# codes[i, j]: copies of A1, NA = missing; packed as in a SNP-major .bed.
write_fileset <- function(prefix, codes, chromosome, position, family) {
  n <- nrow(codes)
  writeLines(sprintf("%s I%d 0 0 0 -9", family, seq_len(n)), paste0(prefix, ".fam"))
  writeLines(sprintf("%s\tm%d\t0\t%d\tA\tG", chromosome, seq_along(chromosome), position),
             paste0(prefix, ".bim"))
  two_bits <- function(g) ifelse(is.na(g), 1L, c(3L, 2L, 0L)[g + 1L])
  per <- (n + 3L) %/% 4L
  bytes <- unlist(lapply(seq_len(ncol(codes)), function(j) {
    m <- matrix(c(two_bits(codes[, j]), integer(4L * per - n)), 4L)
    as.raw(m[1L, ] + 4L * m[2L, ] + 16L * m[3L, ] + 64L * m[4L, ])
  }))
  writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), bytes), paste0(prefix, ".bed"))
}

# The job's output folder; stops with its log if it failed.
run_job <- function(prefix) {
  out <- paste0(prefix, "-out")
  log <- system2(file.path(R.home("bin"), "Rscript"), c(job, prefix, out), stdout = TRUE,
                 stderr = TRUE, env = paste0("R_LIBS=", library_dir))
  status <- attr(log, "status")
  if (!is.null(status) && status != 0L) {
    cat(log, sep = "\n")
    stop("the main job failed on ", basename(prefix), " (status ", status, ")", call. = FALSE)
  }
  out
}
check <- function(ok, ...) if (!isTRUE(ok)) stop(..., call. = FALSE)
read_windows <- function(out) {
  fields <- unlist(strsplit(readLines(file.path(out, "scan_windows.tsv")), "\t", fixed = TRUE))
  check(!any(grepl("^ | $", fields)), "scan_windows.tsv has fields padded with spaces")
  read.delim(file.path(out, "scan_windows.tsv"), colClasses = "character",
             na.strings = character(0), check.names = FALSE)
}
said <- function(out, text) any(grepl(text, readLines(file.path(out, "summary.txt")), fixed = TRUE))

set.seed(11)
codes <- matrix(sample(0:2, 12 * 70, TRUE), 12)
codes[, 61:70] <- NA
write_fileset(file.path(work, "two"), codes, rep(c("5", "6"), c(60, 10)),
              c(seq(1000L, by = 1000L, length.out = 60), seq(10L, by = 10L, length.out = 10)),
              rep(c("P1", "P2"), each = 6))
windows <- read_windows(run_job(file.path(work, "two")))
# Chromosome 5: windows at markers 1 and 26 (the second reaches the end);
# chromosome 6: one window of its 10 markers, which has no result.
expected <- data.frame(chromosome = c("5", "5", "6"), start = c("1000", "26000", "10"),
                       end = c("50000", "60000", "100"), markers = c("50", "35", "10"))
check(identical(windows[names(expected)], expected), "scan_windows.tsv: not the expected windows")
values <- as.matrix(windows[c("P1", "P2", "P1-P2")])
check(all(values[3L, ] == "NA") && !anyNA(suppressWarnings(as.numeric(values[1:2, ]))),
      "scan_windows.tsv: the failed window should be NA, the others numbers")
check(said(file.path(work, "two-out"), "Windows without a result: region 6:10-100, 10 markers"),
      "the summary does not name the window without a result")

# Under a file-size limit (bash's ulimit -f, in KiB) the job stops at the
# first output that does not fit and names it; that output keeps what it
# held before, every earlier one is whole, and no temporary file is left.
# First a matrix (the text write itself fails), then the heatmap, which
# follows the matrices and is larger than any of them (the PNG device only
# prints its failure).
outputs <- c("ibs_kernel.tsv", "weighted_ibs_kernel.tsv", "interaction_kernel.tsv",
             "weights.tsv", "ibs_heatmap.png", "scan_windows.tsv", "scan_track.png",
             "summary.txt")
done <- file.path(work, "two-out")
check(setequal(list.files(done, all.files = TRUE, no.. = TRUE), outputs),
      "the job's folder holds other files than its outputs")
whole <- lapply(setNames(file.path(done, outputs), outputs), readBin, "raw", 1e7)
sizes <- lengths(whole)
texts <- sizes[c("ibs_kernel.tsv", "weighted_ibs_kernel.tsv", "interaction_kernel.tsv",
                 "weights.tsv")]
run_limited <- function(kib) {
  system2("/bin/bash", c("-c", shQuote(sprintf('ulimit -f %d; exec "$0" "$@"', kib)),
                         file.path(R.home("bin"), "Rscript"), job, file.path(work, "two"), done),
          stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", library_dir))
}
for (case in list(list(file = "ibs_kernel.tsv", kib = 1L),
                  list(file = "ibs_heatmap.png", kib = ceiling(max(texts) / 1024) + 1))) {
  check(case$kib * 1024 < sizes[[case$file]] && all(sizes[seq_len(match(case$file, outputs) - 1L)] <
                                                   case$kib * 1024),
        "the fixture no longer puts the size limit between the outputs written before ",
        case$file, " and ", case$file)
  writeLines("the earlier file", file.path(done, case$file))
  log <- suppressWarnings(run_limited(case$kib))   # its status is checked below
  check(!is.null(attr(log, "status")) && attr(log, "status") != 0L,
        "the job succeeded past a file-size limit of ", case$kib, " KiB")
  check(any(grepl(paste("could not write", file.path(done, case$file)), log, fixed = TRUE)),
        "the job under a file-size limit does not say that it could not write ", case$file,
        ":\n", paste(tail(log, 5), collapse = "\n"))
  check(identical(readLines(file.path(done, case$file)), "the earlier file"),
        case$file, " was changed by the failed write")
  check(setequal(list.files(done, all.files = TRUE, no.. = TRUE), outputs),
        "a failed write left a temporary file: ",
        paste(setdiff(list.files(done, all.files = TRUE, no.. = TRUE), outputs), collapse = " "))
  before <- outputs[seq_len(match(case$file, outputs) - 1L)]
  check(identical(lapply(file.path(done, before), readBin, "raw", 1e7), unname(whole[before])),
        "the outputs written before ", case$file, " are not whole")
}

# One window, holding a marker without any call: no window has a result.
codes <- matrix(sample(0:2, 8 * 30, TRUE), 8)
codes[, 1L] <- NA
write_fileset(file.path(work, "none"), codes, rep("1", 30), seq(10L, by = 10L, length.out = 30),
              rep("F", 8))
out <- run_job(file.path(work, "none"))
check(all(read_windows(out)$all == "NA") && said(out, "no window has a result"),
      "a scan without results: not written as NA or not said in the summary")
unlink(work, recursive = TRUE)
cat("main job on filesets with windows without a result, and under a file-size limit: ok\n")
