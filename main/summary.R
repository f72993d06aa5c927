# The text summary: similarity within and between the groups, the most
# similar pairs beside their count of opposite homozygotes (markers where one
# is 0 and the other 2), which is zero for a parent and its child barring
# genotyping errors, the relatives that this suggests, and the window scan.
# Every statement is computed from the fileset at hand.

# Markers, among those both individuals were called at, where one is
# homozygous for one allele and the other for the other.
opposite_homozygotes <- function(G) {
  hom1 <- G == 0L
  hom2 <- G == 2L
  hom1[is.na(hom1)] <- FALSE
  hom2[is.na(hom2)] <- FALSE
  storage.mode(hom1) <- storage.mode(hom2) <- "double"
  # tcrossprod: no transposed copies of the two N x M matrices.
  tcrossprod(hom1, hom2) + tcrossprod(hom2, hom1)
}

population_means <- function(K, population) {
  groups <- unique(population)
  means <- outer(groups, groups, Vectorize(function(a, b) {
    block <- K[population == a, population == b]
    if (a == b) mean(block[upper.tri(block)]) else mean(block)
  }))
  dimnames(means) <- list(groups, groups)
  means
}

# "52 groups of 3, 3 groups of 6, 2 groups of 2, 2 alone"
describe_families <- function(family) {
  sizes <- table(table(family))
  size <- as.integer(names(sizes))
  text <- ifelse(size == 1L, sprintf("%d alone", sizes),
                 sprintf("%d group%s of %d", sizes, ifelse(sizes == 1L, "", "s"), size))
  paste(rev(text), collapse = ", ")
}

format_means <- function(means, digits) {
  width <- max(10L, nchar(colnames(means)) + 2L)
  body <- apply(means, 1L, function(r) paste(formatC(r, format = "f", digits = digits,
                                                     width = width), collapse = ""))
  label <- max(6L, nchar(rownames(means)) + 1L)
  c(paste0(formatC("", width = label), paste(formatC(colnames(means), width = width),
                                             collapse = "")),
    paste0(formatC(rownames(means), width = -label), body))
}

# Parent links the .fam records (father or mother given and in the fileset),
# as pairs of row numbers.
recorded_parents <- function(fam) {
  given <- c(fam$father, fam$mother)
  parent <- match(given, fam$id)
  keep <- !is.na(parent) & given != "0"
  cbind(rep(seq_len(nrow(fam)), 2L)[keep], parent[keep])
}

pair_counts <- function(pairs, groups) {
  within <- groups[pairs[, 1L]] == groups[pairs[, 2L]]
  labels <- unique(groups)
  if (length(labels) == 1L) return("")
  counts <- sprintf("%d within %s", tabulate(factor(groups[pairs[within, 1L]],
                                                    levels = labels), length(labels)), labels)
  if (length(labels) > 1L) counts <- c(counts, sprintf("%d between groups", sum(!within)))
  paste0(" (", paste(counts, collapse = ", "), ")")
}

relatives_lines <- function(K, opposite, family, groups, fam) {
  ut <- which(upper.tri(K), arr.ind = TRUE)
  ut <- ut[order(K[ut], decreasing = TRUE), , drop = FALSE]
  close <- which(opposite <= 1 & upper.tri(opposite), arr.ind = TRUE)
  in_top <- sum(opposite[ut[seq_len(nrow(close)), , drop = FALSE]] <= 1)
  parents <- recorded_parents(fam)
  pedigree <- if (nrow(parents) == 0L)
    "The .fam file records no parents, so these relationships come from the genotypes alone." else
    sprintf(paste0("The .fam file records %d parent-child link%s within the fileset; ",
                   "%d of them have at most one opposite-homozygote marker."),
            nrow(parents), if (nrow(parents) == 1L) "" else "s",
            sum(opposite[parents] <= 1))
  c("opp.hom: markers called in both where one individual is homozygous for one",
    "allele and the other for the other. A parent and its child share an allele",
    "at every marker, so they have none, barring genotyping errors.",
    sprintf("Pairs with at most one such marker: %d%s.", nrow(close),
            pair_counts(close, groups)),
    if (nrow(close)) c(
      paste0("Linked into families by those pairs: ", describe_families(family), "."),
      sprintf("Of the %d most similar pairs by IBS, %d are such pairs.",
              nrow(close), in_top)),
    pedigree)
}

scan_lines <- function(scan, series, failed) {
  ranges <- vapply(series, function(s) {
    x <- scan[[s]][!is.na(scan[[s]])]
    if (!length(x)) sprintf("  %-12s no window has a result", s) else
      sprintf("  %-12s %.4f to %.4f (median %.4f)", s, min(x), max(x), stats::median(x))
  }, "")
  within <- series[!grepl("-", series, fixed = TRUE)]
  between <- setdiff(series, within)
  contrast <- if (length(between)) {
    lowest_within <- do.call(pmin, unname(as.list(scan[within])))
    highest_between <- do.call(pmax, unname(as.list(scan[between])))
    sprintf(paste0("Windows where pairs between groups are on average more alike ",
                   "than those within some group: %d of %d."),
            sum(highest_between > lowest_within, na.rm = TRUE), nrow(scan))
  }
  c(sprintf("Mean IBS per window, over %d window%s:", nrow(scan),
            if (nrow(scan) == 1L) "" else "s"), ranges, contrast,
    if (length(failed)) paste0("Windows without a result: ", paste(failed, collapse = "; ")))
}

write_summary <- function(path, info, kernels, groups, opposite, family, fam,
                          scan, series, failed, top = 25L) {
  K <- kernels$ibs
  ut <- which(upper.tri(K), arr.ind = TRUE)
  ut <- ut[order(K[ut], decreasing = TRUE), , drop = FALSE]
  ids <- rownames(K)
  pairs <- ut[seq_len(min(top, nrow(ut))), , drop = FALSE]
  pair_lines <- sprintf("%4d  %-10s %-10s %-8s  %.6f  %.6f  %9.0f  %5d",
                        seq_len(nrow(pairs)), ids[pairs[, 1]], ids[pairs[, 2]],
                        ifelse(groups[pairs[, 1]] == groups[pairs[, 2]],
                               groups[pairs[, 1]], "between"),
                        K[pairs], kernels$weighted$kernel[pairs],
                        kernels$interaction[pairs], as.integer(opposite[pairs]))
  lines <- c(
    info,
    "",
    "Mean IBS similarity over pairs of distinct individuals:",
    format_means(population_means(K, groups), 4L),
    "",
    "Mean weighted IBS similarity:",
    format_means(population_means(kernels$weighted$kernel, groups), 4L),
    "",
    "Mean two-way interaction kernel:",
    format_means(population_means(kernels$interaction, groups), 0L),
    "",
    sprintf("Most similar pairs by IBS (of %d pairs):", nrow(ut)),
    "rank  ind1       ind2       group     IBS       weighted  interact  opp.hom",
    pair_lines,
    "",
    relatives_lines(K, opposite, family, groups, fam),
    "",
    scan_lines(scan, series, failed))
  write_text(lines, path)
  invisible(lines)
}
