\name{ibs_kernel}
\alias{ibs_kernel}
\title{Identity-by-State Kernel}
\description{
  The identity-by-state (IBS) similarity of every pair of individuals: at each
  marker the share of their two allele copies that two individuals have in
  common, \eqn{(2 - |z_i - z_j|) / 2}{(2 - |zi - zj|) / 2}, averaged over all
  markers.
}
\usage{
ibs_kernel(G)
}
\arguments{
  \item{G}{genotype matrix: one row per individual, one column per marker,
    codes 0, 1 or 2 (integer, or double holding whole numbers). No \code{NA}.}
}
\details{
  For each pair the terms \eqn{2 - |z_i - z_j|}{2 - |zi - zj|} are added in
  marker order, the sum is halved and divided by the number of markers. The
  diagonal is 1. With codes 0, 1 and 2 every value lies between 0 (opposite
  homozygotes at every marker) and 1 (identical genotypes).

  Codes outside 0, 1, 2 are allowed but give a warning, since they are often
  missing calls coded as numbers.
}
\value{
  The N x N symmetric kernel matrix, with the row names of \code{G} as its row
  and column names.
}
\seealso{\code{\link{weighted_ibs_kernel}}, \code{\link{interaction_kernel}}}
\examples{
G <- rbind(a = c(0, 1, 2),
           b = c(0, 2, 2),
           c = c(2, 1, 0))
K <- ibs_kernel(G)
K
K["a", "b"] == 2.5 / 3

# Missing calls must be handled first, for example by the marker's rounded
# mean code:
G[2, 3] <- NA
means <- round(colMeans(G, na.rm = TRUE))
G[is.na(G)] <- means[col(G)][is.na(G)]
ibs_kernel(G)
}
\keyword{multivariate}
