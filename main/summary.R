# The text summary: similarity within and between the populations, and the
# most similar pairs beside their count of opposite homozygotes (markers where
# one is 0 and the other 2), which is zero for a parent and its child barring
# genotyping errors.

# Markers, among those both individuals were called at, where one is
# homozygous for allele 1 and the other for allele 2.
opposite_homozygotes <- function(G) {
  hom1 <- G == 0L
  hom2 <- G == 2L
  hom1[is.na(hom1)] <- FALSE
  hom2[is.na(hom2)] <- FALSE
  storage.mode(hom1) <- storage.mode(hom2) <- "double"
  hom1 %*% t(hom2) + hom2 %*% t(hom1)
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
                 sprintf("%d groups of %d", sizes, size))
  paste(rev(text), collapse = ", ")
}

format_means <- function(means, digits) {
  body <- apply(means, 1L, function(r) paste(formatC(r, format = "f", digits = digits,
                                                     width = 10), collapse = ""))
  c(paste0(formatC("", width = 6), paste(formatC(colnames(means), width = 10), collapse = "")),
    paste0(formatC(rownames(means), width = -6), body))
}

write_summary <- function(path, info, kernels, population, opposite, family, top = 25L) {
  K <- kernels$ibs
  ut <- which(upper.tri(K), arr.ind = TRUE)
  ut <- ut[order(K[ut], decreasing = TRUE), , drop = FALSE]
  close_pairs <- sum(opposite[upper.tri(opposite)] <= 1)
  close_in_top <- sum(opposite[ut[seq_len(close_pairs), , drop = FALSE]] <= 1)
  ids <- rownames(K)
  pairs <- ut[seq_len(top), , drop = FALSE]
  pair_lines <- sprintf("%4d  %-8s %-8s %-4s  %.6f  %.6f  %9.0f  %5d",
                        seq_len(top), ids[pairs[, 1]], ids[pairs[, 2]],
                        ifelse(population[pairs[, 1]] == population[pairs[, 2]],
                               population[pairs[, 1]], "both"),
                        K[pairs], kernels$weighted$kernel[pairs],
                        kernels$interaction[pairs], as.integer(opposite[pairs]))
  lines <- c(
    info,
    "",
    "Mean IBS similarity over pairs of distinct individuals:",
    format_means(population_means(K, population), 4L),
    "",
    "Mean weighted IBS similarity:",
    format_means(population_means(kernels$weighted$kernel, population), 4L),
    "",
    "Mean two-way interaction kernel:",
    format_means(population_means(kernels$interaction, population), 0L),
    "",
    sprintf("Most similar pairs by IBS (of %d pairs):", nrow(ut)),
    "rank  ind1     ind2     pop   IBS       weighted  interact  opp.hom",
    pair_lines,
    "",
    "opp.hom: markers called in both where one individual is homozygous for one",
    "allele and the other for the other. A parent and its child share an allele",
    "at every marker, so they have none, barring genotyping errors.",
    sprintf("Pairs with at most one such marker: %d (%s); each population is 30",
            close_pairs, paste(sprintf("%d %s", tabulate(factor(
              population[which(opposite <= 1 & upper.tri(opposite), arr.ind = TRUE)[, 1]],
              levels = unique(population))), unique(population)), collapse = ", ")),
    "parent-offspring trios, i.e. 60 parent-offspring pairs per population.",
    paste0("Linked into families by those pairs: ", describe_families(family), "."),
    sprintf("Of the %d most similar pairs by IBS, %d are such pairs: the trios stand out.",
            close_pairs, close_in_top))
  writeLines(lines, path)
  invisible(lines)
}
