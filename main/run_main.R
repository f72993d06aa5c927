# The main job: the three kernels of the bundled HapMap CEU + YRI genotypes,
# written to an output folder as TSV matrices, a heatmap and a summary.
#
#   Rscript main/run_main.R DATA_PREFIX OUT_DIR
# (scripts/run-main.sh builds and installs the R package, then runs this.)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: Rscript main/run_main.R DATA_PREFIX OUT_DIR")
prefix <- args[[1]]
out <- args[[2]]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
for (f in c("read_plink.R", "fill_missing.R", "heatmap.R", "summary.R"))
  source(file.path(here, f))
suppressPackageStartupMessages(library(talvo))

started <- Sys.time()
steps <- 6L
step <- function(i, what) {
  message(sprintf("[%d/%d] %5.1f s  %s", i, steps,
                  as.numeric(Sys.time() - started, units = "secs"), what))
}
dir.create(out, showWarnings = FALSE, recursive = TRUE)

step(1L, paste0("reading ", prefix, ".bed/.bim/.fam"))
data <- read_plink(prefix)
population <- data$fam$population
n <- nrow(data$G)
message(sprintf("        %d individuals (%s), %d markers", n,
                paste(sprintf("%s %d", names(table(population)), table(population)),
                      collapse = ", "), ncol(data$G)))

step(2L, "handling missing calls")
filled <- fill_missing(data$G)
missing_line <- sprintf(paste0(
  "%d missing calls (%.1f%% of %d) in %d markers: filled with the marker's ",
  "rounded mean code; %d markers dropped (%d without any call, %d with one code ",
  "in every individual); %d markers used"),
  filled$missing, 100 * filled$missing / length(data$G), length(data$G),
  filled$markers_with_missing, filled$dropped_uncalled + filled$dropped_constant,
  filled$dropped_uncalled, filled$dropped_constant, ncol(filled$G))
message("        ", missing_line)
G <- filled$G

timings <- c()
timed <- function(name, expr) {
  t0 <- Sys.time()
  value <- force(expr)
  timings[[name]] <<- as.numeric(Sys.time() - t0, units = "secs")
  value
}
step(3L, "computing the three kernels")
kernels <- list(
  ibs = timed("IBS", ibs_kernel(G)),
  weighted = timed("weighted IBS", weighted_ibs_kernel(G)),
  interaction = timed("interaction", interaction_kernel(G)))
message("        ", paste(sprintf("%s %.3f s", names(timings), timings), collapse = ", "))

step(4L, paste0("writing matrices to ", out, "/"))
# Shortest of 15, 16 or 17 significant digits that reads back as the same
# double: easy to read, and exact.
exact_text <- function(x) {
  text <- sprintf("%.15g", x)
  for (digits in 16:17) {
    inexact <- as.numeric(text) != x
    text[inexact] <- sprintf(paste0("%.", digits, "g"), x[inexact])
  }
  text
}
write_matrix <- function(K, file) {
  body <- matrix(exact_text(K), nrow(K))
  lines <- c(paste(c("id", colnames(K)), collapse = "\t"),
             apply(cbind(rownames(K), body), 1L, paste, collapse = "\t"))
  writeLines(lines, file.path(out, file))
}
write_matrix(kernels$ibs, "ibs_kernel.tsv")
write_matrix(kernels$weighted$kernel, "weighted_ibs_kernel.tsv")
write_matrix(kernels$interaction, "interaction_kernel.tsv")
snp <- match(colnames(G), data$bim$snp)
writeLines(c("snp\tposition\tweight",
             paste(data$bim$snp[snp], data$bim$position[snp],
                   exact_text(kernels$weighted$weights), sep = "\t")),
           file.path(out, "weights.tsv"))

step(5L, "drawing the IBS heatmap")
opposite <- opposite_homozygotes(data$G)
family <- families(opposite <= 1)
ordered <- population_order(kernels$ibs, population, family)
draw_heatmap(kernels$ibs[ordered, ordered], population[ordered],
             file.path(out, "ibs_heatmap.png"),
             sprintf("IBS kernel, %d individuals x %d markers", n, ncol(G)))

step(6L, "writing the summary")
info <- c(
  sprintf("talvo main job: %s (HapMap CEU and YRI, see data/README.md)", prefix),
  sprintf("individuals: %d; markers: %d", n, ncol(data$G)),
  missing_line,
  paste0("kernel times: ", paste(sprintf("%s %.3f s", names(timings), timings),
                                 collapse = ", ")),
  paste0("heatmap order: population, then average-linkage clustering on 1 - IBS ",
         "with families (pairs with at most one opposite-homozygote marker) together; ",
         "files: ibs_kernel.tsv weighted_ibs_kernel.tsv interaction_kernel.tsv ",
         "weights.tsv ibs_heatmap.png summary.txt"))
write_summary(file.path(out, "summary.txt"), info, kernels, population,
              opposite, family)
message(sprintf("done in %.1f s: %s/summary.txt", as.numeric(Sys.time() - started,
                                                             units = "secs"), out))
