\name{weighted_ibs_kernel}
\alias{weighted_ibs_kernel}
\title{Weighted Identity-by-State Kernel}
\description{
  Identity-by-state similarity in which marker \eqn{k} counts with the weight
  \eqn{w_k}{w[k]}:
  \deqn{1 - \frac{\sum_k w_k |z_{ik} - z_{jk}|}{2 \sum_k w_k}.}{1 - sum(w * |zi - zj|) / (2 * sum(w)).}
  The weights are supplied, or derived from the data so that rarer alleles
  weigh more.
}
\usage{
weighted_ibs_kernel(G, weights = NULL)
}
\arguments{
  \item{G}{genotype matrix: one row per individual, one column per marker,
    codes 0, 1 or 2 (integer, or double holding whole numbers). No \code{NA}.}
  \item{weights}{\code{NULL} to derive the weights, or a numeric vector with
    one finite weight per marker (column of \code{G}); their total must not be
    zero.}
}
\details{
  Derived weights are \eqn{\sqrt{2M} / \sqrt{c_k}}{sqrt(2 M) / sqrt(c[k])},
  where \eqn{M} is the number of markers and \eqn{c_k}{c[k]} the sum of the
  codes at marker \eqn{k} over all individuals. A marker whose codes sum to
  zero (code 0 in every individual) would get an infinite weight and make
  every kernel value \code{NaN}, so deriving weights is refused while \code{G}
  has such markers: drop them (they tell no pair apart) or supply weights.

  Passing the returned weights back in gives the same kernel, bit for bit.
}
\value{
  A list with
  \item{kernel}{the N x N symmetric kernel matrix, named by the row names of
    \code{G}; its diagonal is 1;}
  \item{weights}{the weights used (supplied or derived), named by the column
    names of \code{G}.}
}
\seealso{\code{\link{ibs_kernel}}}
\examples{
G <- rbind(c(0, 1, 2, 1),
           c(1, 1, 0, 2),
           c(2, 0, 1, 1))
derived <- weighted_ibs_kernel(G)
derived$weights            # sqrt(8) / sqrt(c(3, 2, 3, 4))
derived$kernel

supplied <- weighted_ibs_kernel(G, weights = c(1, 2, 3, 4))
sprintf("\%.17g", supplied$kernel[1, 2])   # 0.44999999999999996

identical(weighted_ibs_kernel(G, derived$weights)$kernel, derived$kernel)
}
\keyword{multivariate}
