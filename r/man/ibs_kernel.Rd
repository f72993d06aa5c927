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
ibs_kernel(G, missing = "error", codes = "genotype")
}
\arguments{
  \item{G}{genotypes, one row per individual and one column per marker, with
    codes 0, 1 or 2 (copies of the counted allele) and \code{NA} for a missing
    call: an integer or double matrix of whole numbers, a data frame of such
    columns, a snpStats \code{SnpMatrix} (raw 1, 2, 3 = 0, 1, 2 copies, raw 0
    = missing) or a Matrix \code{dgCMatrix}. Each is read directly, without a
    copy of \code{G}.}
  \item{missing}{what to do with missing calls: \code{"error"} (refuse them,
    saying how many and where), \code{"mean"} (replace each by its marker's
    mean code over the called individuals, rounded to the nearest code, ties
    to the larger: \code{floor((2 s + c) / (2 c))} for the sum \code{s} of
    the \code{c} called codes) or \code{"drop"} (leave out every marker with a
    missing call).}
  \item{codes}{\code{"genotype"} refuses codes other than 0, 1 and 2 (often
    missing calls coded as numbers, such as -9 or -1); \code{"any"} passes
    any integer to the kernel as it is.}
}
\details{
  For each pair the terms \eqn{2 - |z_i - z_j|}{2 - |zi - zj|} are added in
  marker order, the sum is halved and divided by the number of markers. The
  diagonal is 1. With codes 0, 1 and 2 every value lies between 0 (opposite
  homozygotes at every marker) and 1 (identical genotypes). The value is the
  double nearest to \eqn{1 - D / (2M)}{1 - D/(2M)} for the sum D of the
  absolute differences, but computing \code{1 - D / (2 * M)} in R rounds
  twice and differs from it in the last bit for about a fifth of the pairs:
  compare with \code{all.equal()}, or as \code{(2 * M - D) / 2 / M}.

  The codes are transposed once into the integer matrix the library reads;
  the N x N result is allocated once and filled in place (a long vector where
  \eqn{N^2 > 2^{31} - 1}{N^2 > 2^31 - 1}).
}
\value{
  The N x N symmetric kernel matrix, with the row names of \code{G} as its row
  and column names. When missing calls were handled, its attribute
  \code{"missing"} is \code{list(policy, calls, markers, dropped)}: the
  policy, the number of missing calls, the (1-based) columns of \code{G} that
  had any, and those dropped (\code{integer(0)} for \code{"mean"}).
}
\seealso{\code{\link{weighted_ibs_kernel}}, \code{\link{interaction_kernel}}}
\examples{
G <- rbind(a = c(0, 1, 2),
           b = c(0, 2, 2),
           c = c(2, 1, 0))
K <- ibs_kernel(G)
K
K["a", "b"] == 2.5 / 3

# Missing calls: refused unless a policy is chosen
G[2, 3] <- NA
try(ibs_kernel(G))
K <- ibs_kernel(G, missing = "mean")
attr(K, "missing")
}
\keyword{multivariate}
