# The kernels written out step by step in R, one pair at a time, for
# comparison with the library. Reduce() adds in marker order in double
# precision, as the library does (sum() would accumulate in long double).
add_in_order <- function(x) Reduce(`+`, x, 0)

naive_ibs <- function(G) {
  n <- nrow(G)
  K <- diag(1, n)
  for (i in seq_len(n - 1L)) for (j in (i + 1L):n) {
    terms <- 2 - abs(G[i, ] - G[j, ])
    K[i, j] <- K[j, i] <- (add_in_order(terms) * 0.5) / ncol(G)
  }
  K
}

naive_weighted_ibs <- function(G, w) {
  n <- nrow(G)
  total <- add_in_order(w)
  K <- diag(1, n)
  for (i in seq_len(n - 1L)) for (j in (i + 1L):n) {
    s <- add_in_order(abs(G[i, ] - G[j, ]) * w)
    K[i, j] <- K[j, i] <- 1 - (s * 0.5) / total
  }
  K
}

naive_interaction <- function(G) {
  n <- nrow(G)
  K <- matrix(0, n, n)
  for (i in seq_len(n)) for (j in i:n) {
    s <- 1
    a <- 0
    for (k in seq_len(ncol(G))) {
      d <- G[i, k] * G[j, k]
      s <- s + d
      t <- G[i, k] * a
      a <- a + d
      s <- s + t * G[j, k]
    }
    K[i, j] <- K[j, i] <- s
  }
  K
}

random_genotypes <- function(n, m, seed) {
  set.seed(seed)
  matrix(sample(0:2, n * m, replace = TRUE, prob = c(0.5, 0.3, 0.2)), n, m)
}

# Missing calls per pair: each pair (i, j) uses the markers called in both.
naive_pairwise_ibs <- function(G) {
  n <- nrow(G)
  K <- matrix(0, n, n)
  for (i in seq_len(n)) for (j in i:n) {
    both <- !is.na(G[i, ]) & !is.na(G[j, ])
    terms <- 2 - abs(G[i, both] - G[j, both])
    K[i, j] <- K[j, i] <- if (i == j) (if (any(both)) 1 else NaN) else
      (add_in_order(terms) * 0.5) / sum(both)
  }
  K
}

naive_pairwise_weighted <- function(G, w) {
  n <- nrow(G)
  K <- matrix(0, n, n)
  for (i in seq_len(n)) for (j in i:n) {
    both <- !is.na(G[i, ]) & !is.na(G[j, ])
    s <- add_in_order(abs(G[i, both] - G[j, both]) * w[both])
    K[i, j] <- K[j, i] <- if (i == j) (if (any(both)) 1 else NaN) else
      1 - (s * 0.5) / add_in_order(w[both])
  }
  K
}
