# Heatmap of a kernel, individuals ordered by group; within each, by
# average-linkage clustering on 1 - K, with the members of a family (given as
# a family number per individual) moved next to the first of them, so that
# trios show as small blocks on the diagonal.

population_order <- function(K, population, family) {
  unlist(lapply(unique(population), function(p) {
    members <- which(population == p)
    clustered <- members[stats::hclust(stats::as.dist(1 - K[members, members]),
                                       "average")$order]
    first_seen <- match(family[clustered], family[clustered])
    clustered[order(first_seen, seq_along(clustered))]
  }))
}

# Families: groups of individuals linked by pairs that look like parent and
# child (a logical N x N matrix), as connected components.
families <- function(linked) {
  family <- seq_len(nrow(linked))
  repeat {
    joined <- apply(linked | diag(nrow(linked)) > 0, 1L, function(l) min(family[l]))
    if (identical(joined, family)) return(family)
    family <- joined
  }
}

draw_heatmap <- function(K, population, path, title) {
  n <- nrow(K)
  off <- K[row(K) != col(K)]
  zlim <- range(off)
  colours <- grDevices::hcl.colors(256, "viridis")
  # The diagonal (1.0) is drawn in the top colour rather than stretching the
  # scale for it.
  Kc <- pmin(K, zlim[2])
  grDevices::png(path, width = 1100, height = 1000, res = 120, type = "cairo")
  on.exit(grDevices::dev.off())
  graphics::layout(matrix(1:2, 1), widths = c(5, 1))
  graphics::par(mar = c(4, 4, 3, 1))
  # image() puts x along columns from the left and y from the bottom: flip the
  # rows so that the first individual is at the top left.
  graphics::image(seq_len(n), seq_len(n), Kc[, n:1], zlim = zlim, col = colours,
                  axes = FALSE, xlab = "", ylab = "", main = title, useRaster = TRUE)
  groups <- rle(population)
  ends <- cumsum(groups$lengths)
  mids <- ends - groups$lengths / 2 + 0.5
  labels <- paste0(groups$values, " (", groups$lengths, ")")
  graphics::abline(v = ends[-length(ends)] + 0.5, h = n - ends[-length(ends)] + 0.5,
                   col = "white", lwd = 2)
  graphics::axis(1, at = mids, labels = labels, tick = FALSE)
  graphics::axis(2, at = n - mids + 1, labels = labels, tick = FALSE)
  graphics::box()
  graphics::par(mar = c(4, 1, 3, 4))
  key <- seq(zlim[1], zlim[2], length.out = 256)
  graphics::image(1, key, matrix(key, 1), col = colours, axes = FALSE,
                  xlab = "", ylab = "", main = "IBS", useRaster = TRUE)
  graphics::axis(4, las = 1)
  graphics::box()
}
