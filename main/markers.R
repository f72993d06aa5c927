# Which markers the whole-set kernels use. Missing calls are left to the
# kernels' missing = "mean" policy; markers that tell no pair apart are left
# out first: those without any call, and those where every called individual
# has the same code (after filling they are constant; one with code 0
# everywhere would give the weighted kernel an infinite weight).
informative_markers <- function(G) {
  called <- colSums(!is.na(G))
  low <- suppressWarnings(apply(G, 2L, min, na.rm = TRUE))
  high <- suppressWarnings(apply(G, 2L, max, na.rm = TRUE))
  uncalled <- called == 0L
  constant <- !uncalled & low == high
  list(keep = which(!(uncalled | constant)), missing = sum(is.na(G)),
       markers_with_missing = sum(called < nrow(G)),
       uncalled = sum(uncalled), constant = sum(constant))
}

# Groups of individuals for the tables and the scan track: the .fam's
# family ids when they form a few groups of two or more (as in sets where
# they name populations), otherwise everyone in one group.
individual_groups <- function(family) {
  sizes <- table(family)
  if (length(sizes) >= 2L && length(sizes) <= 8L && all(sizes >= 2L))
    return(list(groups = family, by_family = TRUE))
  list(groups = rep("all", length(family)), by_family = FALSE)
}
