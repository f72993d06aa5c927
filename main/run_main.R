# The main job: the three kernels of a PLINK fileset (by default the bundled
# HapMap CEU + YRI set), written to an output folder as TSV matrices, a
# heatmap, a window scan drawn as a track, and a summary.
#
#   Rscript main/run_main.R DATA_PREFIX OUT_DIR
# (scripts/run-main.sh builds and installs the R package, then runs this.)
# The scan runs under the future plan that R_FUTURE_PLAN names (sequential by
# default; R_FUTURE_PLAN=multisession uses the machine's cores).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: Rscript main/run_main.R DATA_PREFIX OUT_DIR")
prefix <- args[[1]]
out <- args[[2]]
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
here <- dirname(script)
for (f in c("output.R", "markers.R", "heatmap.R", "scan_track.R", "summary.R"))
  source(file.path(here, f))
# Every output is written whole or not at all (main/output.R); under a
# file-size limit the job first makes sure that a write past it fails
# with a message rather than ending the job unannounced.
rerun_ignoring_file_size_signal(script, args)
suppressPackageStartupMessages(library(talvo))

started <- Sys.time()
steps <- 7L
step <- function(i, what) {
  message(sprintf("[%d/%d] %5.1f s  %s", i, steps,
                  as.numeric(Sys.time() - started, units = "secs"), what))
}
dir.create(out, showWarnings = FALSE, recursive = TRUE)

step(1L, paste0("reading ", prefix, ".bed/.bim/.fam"))
fileset <- read_plink(prefix)
fam <- fileset$individuals
bim <- fileset$markers
# Codes count each marker's minor allele, so that the derived weights of the
# weighted kernel favour rare variants.
G <- genotypes(fileset, count = "minor")
grouping <- individual_groups(fam$family)
groups <- grouping$groups
n <- nrow(G)
group_text <- paste(sprintf("%s %d", names(table(groups)), table(groups)), collapse = ", ")
chromosome_text <- paste(vapply(unique(bim$chromosome), function(c) {
  p <- bim$position[bim$chromosome == c]
  sprintf("%s (%d markers, positions %.0f-%.0f)", c, length(p), min(p), max(p))
}, ""), collapse = ", ")
message(sprintf("        %d individuals, %d markers", n, ncol(G)))

step(2L, "choosing markers; missing calls")
chosen <- informative_markers(G)
missing_line <- sprintf(paste0(
  "%d missing calls (%.1f%% of %.0f) in %d markers, each filled with its marker's ",
  "mean code over the called individuals, rounded to the nearest code, ties to ",
  "the larger (the kernels' missing = \"mean\"); %d markers left out (%d without ",
  "any call, %d with one code in every called individual); %d markers used"),
  chosen$missing, 100 * chosen$missing / length(G), as.double(length(G)),
  chosen$markers_with_missing, chosen$uncalled + chosen$constant, chosen$uncalled,
  chosen$constant, length(chosen$keep))
message("        ", missing_line)
if (length(chosen$keep) == 0L) stop("no marker tells any two individuals apart")
used <- G[, chosen$keep, drop = FALSE]

timings <- c()
timed <- function(name, expr) {
  t0 <- Sys.time()
  value <- force(expr)
  timings[[name]] <<- as.numeric(Sys.time() - t0, units = "secs")
  value
}
step(3L, "computing the three kernels")
# The fill was told above, once: not again by each kernel.
filled <- function(expr) suppressMessages(expr, classes = "talvo_missing_calls")
kernels <- list(
  ibs = timed("IBS", filled(ibs_kernel(used, missing = "mean"))),
  weighted = timed("weighted IBS", filled(weighted_ibs_kernel(used, missing = "mean"))),
  interaction = timed("interaction", filled(interaction_kernel(used, missing = "mean"))))
message("        ", paste(sprintf("%s %.3f s", names(timings), timings), collapse = ", "))

step(4L, paste0("writing matrices to ", out, "/"))
# Shortest of 15, 16 or 17 significant digits that reads back as the same
# double: easy to read, and exact. NA (a window without a result) as NA.
exact_text <- function(x) {
  text <- sprintf("%.15g", x)
  for (digits in 16:17) {
    inexact <- !is.na(x) & suppressWarnings(as.numeric(text)) != x
    text[inexact] <- sprintf(paste0("%.", digits, "g"), x[inexact])
  }
  text
}
write_matrix <- function(K, file) {
  body <- matrix(exact_text(K), nrow(K))
  lines <- c(paste(c("id", colnames(K)), collapse = "\t"),
             apply(cbind(rownames(K), body), 1L, paste, collapse = "\t"))
  write_text(lines, file.path(out, file))
}
write_matrix(kernels$ibs, "ibs_kernel.tsv")
write_matrix(kernels$weighted$kernel, "weighted_ibs_kernel.tsv")
write_matrix(kernels$interaction, "interaction_kernel.tsv")
write_text(c("snp\tposition\tweight",
             paste(bim$id[chosen$keep], bim$position[chosen$keep],
                   exact_text(kernels$weighted$weights), sep = "\t")),
           file.path(out, "weights.tsv"))

step(5L, "drawing the IBS heatmap")
opposite <- opposite_homozygotes(G)
family <- families(opposite <= 1)
ordered <- population_order(kernels$ibs, groups, family)
write_png(file.path(out, "ibs_heatmap.png"), function(file)
  draw_heatmap(kernels$ibs[ordered, ordered], groups[ordered], file,
               sprintf("IBS kernel, %d individuals x %d markers", n, ncol(used))))

step(6L, "scanning 50-marker windows (step 25)")
scan_started <- Sys.time()
scan <- scan_regions(fileset, window = 50, step = 25, kernel = "ibs",
                     missing = "mean", on_error = "record",
                     FUN = group_means, groups = groups)
scan_seconds <- as.numeric(Sys.time() - scan_started, units = "secs")
windows <- attr(scan, "regions")
failed <- vapply(scan, inherits, NA, "error")
series <- names(group_means(kernels$ibs, NULL, groups))
values <- do.call(rbind, lapply(scan, function(r) if (inherits(r, "error"))
  rep(NA_real_, length(series)) else r))
colnames(values) <- series
track <- cbind(windows[c("chromosome", "start", "end", "markers")], values)
write_text(c(paste(names(track), collapse = "\t"),
             do.call(paste, c(lapply(windows[c("chromosome", "start", "end", "markers")],
                                     format, scientific = FALSE, trim = TRUE),
                              as.data.frame(matrix(exact_text(values), nrow(values))),
                              sep = "\t"))),
           file.path(out, "scan_windows.tsv"))
write_png(file.path(out, "scan_track.png"), function(file)
  draw_scan_track(track, series, file,
                  sprintf("Mean IBS per window of 50 markers, step 25 (%d windows)",
                          nrow(track))))
message(sprintf("        %d windows in %.2f s under future plan %s", nrow(track),
                scan_seconds,
                setdiff(class(future::plan()), c("FutureStrategy", "future", "function"))[1L]))

step(7L, "writing the summary")
info <- c(
  sprintf("talvo main job: fileset %s", prefix),
  sprintf("individuals: %d; %s: %s", n,
          if (grouping$by_family) "groups by the .fam family id" else
            "one group (the .fam family ids do not form 2 to 8 groups of 2 or more)",
          group_text),
  sprintf("markers: %d on chromosome%s %s; codes count each marker's minor allele",
          ncol(G), if (length(unique(bim$chromosome)) == 1L) "" else "s",
          chromosome_text),
  missing_line,
  paste0("kernel times: ", paste(sprintf("%s %.3f s", names(timings), timings),
                                 collapse = ", ")),
  sprintf(paste0("window scan: %d windows of 50 markers (step 25) in %.2f s, ",
                 "IBS of each window's markers, missing calls filled as above"),
          nrow(track), scan_seconds),
  paste0("heatmap order: group, then average-linkage clustering on 1 - IBS ",
         "with families (pairs with at most one opposite-homozygote marker) together; ",
         "files: ibs_kernel.tsv weighted_ibs_kernel.tsv interaction_kernel.tsv ",
         "weights.tsv ibs_heatmap.png scan_windows.tsv scan_track.png summary.txt"))
write_summary(file.path(out, "summary.txt"), info, kernels, groups, opposite,
              family, fam, track, series,
              vapply(scan[failed], conditionMessage, ""))
message(sprintf("done in %.1f s: %s/summary.txt", as.numeric(Sys.time() - started,
                                                             units = "secs"), out))
