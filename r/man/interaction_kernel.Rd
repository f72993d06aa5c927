\name{interaction_kernel}
\alias{interaction_kernel}
\title{Two-Way Interaction Kernel}
\description{
  The two-way interaction kernel: for each pair of individuals, 1, plus the
  product of their codes at every marker, plus, for every pair of distinct
  markers, the product of those two per-marker products,
  \deqn{1 + \sum_k d_k + \sum_{l < k} d_l d_k, \qquad d_k = z_{ik} z_{jk}.}{1 + sum(d) + sum over l < k of d[l] * d[k], with d[k] = zi[k] * zj[k].}
}
\usage{
interaction_kernel(G, missing = "error", codes = "genotype", individuals = NULL,
                   markers = NULL, count = "A1", threads = 1L)
}
\arguments{
  \item{G}{genotypes, one row per individual and one column per marker, as
    for \code{\link{ibs_kernel}}: an integer or double matrix, a data frame, a
    snpStats \code{SnpMatrix} or a \code{dgCMatrix}; \code{NA} = missing. Or a
    fileset from \code{\link{read_plink}} or \code{\link{read_vcf}}.}
  \item{missing}{\code{"error"}, \code{"pairwise"}, \code{"mean"} or
    \code{"drop"}, as for \code{\link{ibs_kernel}}. With \code{"pairwise"}
    a marker not called in both individuals of a pair adds nothing: the
    value is that of the codes with missing calls set to 0, the diagonal
    computed as any pair.}
  \item{codes}{\code{"genotype"} (only 0, 1, 2) or \code{"any"}, as for
    \code{\link{ibs_kernel}}.}
  \item{individuals, markers, count, threads}{as for \code{\link{ibs_kernel}}.}
}
\details{
  The values are not scaled by the number of markers, and the diagonal is
  computed like every other element. With codes 0, 1 and 2 and up to
  \eqn{2^{25}}{2^25} markers every value is an exact integer.
}
\value{
  The N x N symmetric kernel matrix, with the row names of \code{G} as its row
  and column names, and the attribute \code{"missing"} when missing calls
  were handled (see \code{\link{ibs_kernel}}).
}
\seealso{\code{\link{ibs_kernel}}}
\examples{
G <- rbind(c(0, 1, 2),
           c(1, 1, 2),
           c(2, 0, 1))
interaction_kernel(G)   # 10 10 3 / 10 16 9 / 3 9 10
}
\keyword{multivariate}
