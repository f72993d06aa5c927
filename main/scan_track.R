# The window scan: mean IBS within each group and between each two groups,
# per window, and its drawing as a track along the chromosomes.

# Means over pairs of distinct individuals: within a group over its pairs,
# between two groups over all their cross pairs. Named "CEU", "YRI",
# "CEU-YRI", ...
group_means <- function(K, region, groups) {
  labels <- unique(groups)
  within <- vapply(labels, function(a) {
    block <- K[groups == a, groups == a, drop = FALSE]
    mean(block[upper.tri(block)])
  }, 1)
  if (length(labels) == 1L) return(within)
  pairs <- utils::combn(labels, 2L)
  between <- apply(pairs, 2L, function(ab) mean(K[groups == ab[1L], groups == ab[2L]]))
  names(between) <- apply(pairs, 2L, paste, collapse = "-")
  c(within, between)
}

# One line per series against the window's middle position; chromosomes
# side by side, each on its own stretch of the axis.
draw_scan_track <- function(table, series, path, title) {
  middle <- (table$start + table$end) / 2
  chromosomes <- unique(table$chromosome)
  span <- vapply(chromosomes, function(c) diff(range(middle[table$chromosome == c])), 1)
  gap <- 0.04 * max(sum(span), 1)
  # One chromosome keeps its own positions; several are laid end to end.
  offset <- if (length(chromosomes) == 1L) 0 else
    cumsum(c(0, span[-length(span)] + gap)) -
      vapply(chromosomes, function(c) min(middle[table$chromosome == c]), 1)
  names(offset) <- chromosomes
  x <- (middle + offset[table$chromosome]) / 1e6
  values <- as.matrix(table[series])
  # A gap in every line where one chromosome ends and the next begins.
  breaks <- which(table$chromosome[-1L] != table$chromosome[-nrow(table)])
  rows <- sort(c(seq_along(x), breaks + 0.5))
  gaps <- rows != round(rows)
  x <- ifelse(gaps, NA, x[round(rows)])
  values <- values[round(rows), , drop = FALSE]
  values[gaps, ] <- NA
  colours <- grDevices::hcl.colors(max(3L, length(series)), "Dark 3")[seq_along(series)]
  grDevices::png(path, width = 1400, height = 600, res = 120, type = "cairo")
  on.exit(grDevices::dev.off())
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  # Room above the lines for the legend.
  ylim <- if (any(is.finite(values))) range(values, na.rm = TRUE) else c(0, 1)
  ylim[2L] <- ylim[2L] + 0.18 * diff(ylim)
  graphics::matplot(x, values, type = "l", lty = 1, lwd = 2, col = colours, ylim = ylim,
                    xlab = if (length(chromosomes) == 1L)
                      paste0("chromosome ", chromosomes, ": window middle (Mb)") else
                      "windows along each chromosome",
                    ylab = "mean IBS over pairs", main = title, xaxt = "n")
  graphics::matpoints(x, values, pch = 16, cex = 0.6, col = colours)
  if (length(chromosomes) == 1L) graphics::axis(1) else {
    starts <- (offset + vapply(chromosomes, function(c)
      min(middle[table$chromosome == c]), 1)) / 1e6
    graphics::abline(v = starts[-1L] - gap / 2e6, col = "grey60", lty = 2)
    graphics::axis(1, at = starts + span / 2e6, labels = chromosomes, tick = FALSE)
  }
  labels <- if (length(series) == 1L) "all pairs" else
    paste("pairs", ifelse(grepl("-", series, fixed = TRUE), "between", "within"),
          sub("-", " and ", series, fixed = TRUE))
  graphics::legend("top", legend = labels,
                   col = colours, lwd = 2, horiz = TRUE, bty = "n")
}
