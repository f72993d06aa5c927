# Missing calls: each is filled with its marker's mean code over the called
# individuals, rounded to the nearest code (R's round(): halves to even).
# Markers left without information are dropped: those with no call at all,
# and those where every individual has the same code after filling (they
# tell no pair apart, and one with code 0 everywhere would give the weighted
# kernel an infinite weight).
fill_missing <- function(G) {
  missing <- is.na(G)
  per_marker <- colSums(missing)
  uncalled <- per_marker == nrow(G)
  means <- round(colMeans(G, na.rm = TRUE))
  at <- which(missing, arr.ind = TRUE)
  G[at] <- as.integer(means[at[, 2L]])
  constant <- !uncalled & apply(G, 2L, function(x) all(x == x[1L]))
  keep <- !(uncalled | constant)
  list(G = G[, keep, drop = FALSE],
       missing = sum(missing), markers_with_missing = sum(per_marker > 0),
       dropped_uncalled = sum(uncalled), dropped_constant = sum(constant))
}
