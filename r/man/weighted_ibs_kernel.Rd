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
weighted_ibs_kernel(G, weights = NULL, missing = "error", codes = "genotype",
                    underivable = "error", individuals = NULL, markers = NULL,
                    count = "A1", threads = 1L)
}
\arguments{
  \item{G}{genotypes, one row per individual and one column per marker, as
    for \code{\link{ibs_kernel}}: an integer or double matrix, a data frame, a
    snpStats \code{SnpMatrix} or a \code{dgCMatrix}; \code{NA} = missing. Or a
    fileset from \code{\link{read_plink}} or \code{\link{read_vcf}}.}
  \item{weights}{\code{NULL} to derive the weights, or a numeric vector with
    one finite weight of 0 or more per marker (column of \code{G}, or marker
    selected from a fileset). Their total, added in marker order as the
    kernel adds them, must be positive and finite.}
  \item{missing}{\code{"error"}, \code{"pairwise"}, \code{"mean"} or
    \code{"drop"}, as for \code{\link{ibs_kernel}}. With \code{"drop"},
    supplied weights are those of the markers kept, and derived weights are
    derived from them alone. With \code{"pairwise"} each pair's numerator
    and weight total are sums over the markers called in both, each in
    marker order.}
  \item{codes}{\code{"genotype"} (only 0, 1, 2) or \code{"any"}, as for
    \code{\link{ibs_kernel}}.}
  \item{underivable}{derived weights only: what to do with markers whose
    weight cannot be derived (see Details): \code{"error"} refuses them,
    naming them; \code{"leave_out"} leaves them out of the kernel, and says
    which in the result's \code{left_out}.}
  \item{individuals, markers, count, threads}{as for \code{\link{ibs_kernel}}.}
}
\details{
  Derived weights are \eqn{\sqrt{2M} / \sqrt{c_k}}{sqrt(2 M) / sqrt(c[k])},
  where \eqn{M} is the number of markers and \eqn{c_k}{c[k]} the sum of the
  codes at marker \eqn{k} over all individuals, formed in 32-bit integer
  arithmetic. A column sum of 0 or less (code 0 in every individual) would
  give an infinite or undefined weight and a kernel of \code{NaN}, and one
  beyond \eqn{2^{31} - 1}{2^31 - 1} a wrapped one, so deriving weights is
  refused for such markers, naming them: leave them out
  (\code{underivable = "leave_out"}, which a scan of real data usually
  needs: a marker monomorphic for the uncounted allele in a region has a
  column sum of 0), drop them, or supply weights. With \code{"pairwise"} the
  column sums are over the called individuals (a missing call counts 0) and
  \eqn{M} is the number of markers used.

  The derived weights depend on which allele is counted: coding the other
  allele turns each code \eqn{z}{z} into \eqn{2 - z}{2 - z}, each column sum
  \eqn{c_k}{c[k]} into \eqn{2N - c_k}{2N - c[k]}, and so gives other weights
  and another kernel. (The unweighted kernels do not change.)

  Passing the returned weights back in gives the same kernel, bit for bit.
}
\value{
  A list with
  \item{kernel}{the N x N symmetric kernel matrix, named by the row names of
    \code{G}; its diagonal is 1; with the attribute \code{"missing"} when
    missing calls were handled (see \code{\link{ibs_kernel}});}
  \item{weights}{the weights used (supplied or derived), named by the column
    names of \code{G} or the fileset's marker ids (of the markers used);}
  \item{left_out}{with \code{underivable = "leave_out"}: the (1-based)
    markers left out because their weights could not be derived, named.}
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
