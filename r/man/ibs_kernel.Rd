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
ibs_kernel(G, missing = "error", codes = "genotype", individuals = NULL,
           markers = NULL, count = "A1", threads = 1L)
}
\arguments{
  \item{G}{genotypes, one row per individual and one column per marker, with
    codes 0, 1 or 2 (copies of the counted allele) and \code{NA} for a missing
    call: an integer or double matrix of whole numbers, a data frame of such
    columns, a snpStats \code{SnpMatrix} (raw 1, 2, 3 = 0, 1, 2 copies, raw 0
    = missing) or a Matrix \code{dgCMatrix}. Each is read directly, without a
    copy of \code{G}. Or a fileset from \code{\link{read_plink}} (or a
    VCF/BCF file from \code{\link{read_vcf}}): its genotypes are read
    straight from the packed \code{.bed} (see Details).}
  \item{missing}{what to do with missing calls: \code{"error"} (refuse them,
    saying how many and where), \code{"pairwise"} (each pair uses the
    markers called in both, as PLINK's \code{--distance flat-missing}),
    \code{"mean"} (replace each by its marker's mean code over the called
    individuals, rounded to the nearest code, ties to the larger:
    \code{floor((2 s + c) / (2 c))} for the sum \code{s} of the \code{c}
    called codes) or \code{"drop"} (leave out every marker with a missing
    call).}
  \item{codes}{\code{"genotype"} refuses codes other than 0, 1 and 2 (often
    missing calls coded as numbers, such as -9 or -1); \code{"any"} passes
    any integer to the kernel as it is (not with \code{"pairwise"}). A
    fileset's codes are 0, 1 and 2.}
  \item{individuals, markers, count}{for a fileset only: the individuals and
    markers to use and the allele counted, as \code{\link{genotypes}} takes
    them. (For a matrix, choose its rows and columns.)}
  \item{threads}{worker threads for kernels computed from a fileset or
    with \code{missing = "pairwise"}; every count gives the same bits.}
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

  With \code{missing = "pairwise"} the pair \eqn{(i, j)} sums its terms over
  the \eqn{M_{ij}}{M[ij]} markers called in both, halves the sum and divides
  by \eqn{M_{ij}}{M[ij]}: without missing calls exactly the kernel above.
  A pair without a marker called in both gets \code{NaN}; the diagonal is 1,
  or \code{NaN} for an individual without any call.

  The codes are transposed once into the integer matrix the library reads;
  the N x N result is allocated once and filled in place (a long vector where
  \eqn{N^2 > 2^{31} - 1}{N^2 > 2^31 - 1}).

  From a fileset the kernel never becomes a matrix of codes: the packed
  \code{.bed} rows of the selected markers are read in blocks and counted
  into the kernel, in the memory of the N x N result and a few blocks, on
  \code{threads} threads. The values are, bit for bit, those of
  \code{genotypes()} followed by the kernel of that matrix with the same
  policy. Such a call (and one with \code{"pairwise"}) stops within about a
  second of Ctrl-C, with R's own interrupt (of class
  \code{talvo_interrupted} too) once it let go of what it held.

  \code{missing = "drop"} signals a warning, and \code{"mean"} a message,
  of class \code{talvo_missing_calls} saying what was done (its
  \code{record} is the attribute \code{"missing"} below). Refusals are
  errors of class \code{talvo_error}, and \code{talvo_value_error},
  \code{talvo_key_error} (an unknown id or chromosome) or
  \code{talvo_index_error} for bad arguments, \code{talvo_file_error} for a
  file that cannot be read or changed after it was opened.
}
\value{
  The N x N symmetric kernel matrix, with the row names of \code{G} as its row
  and column names. When missing calls were handled, its attribute
  \code{"missing"} is \code{list(policy, calls, markers, dropped)}: the
  policy, the number of missing calls, the (1-based) columns of \code{G} that
  had any (the selected markers', from a fileset), and those dropped
  (\code{integer(0)} for \code{"mean"} and \code{"pairwise"}).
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
K <- ibs_kernel(G, missing = "pairwise")
K["b", "c"] == 0.5 / 2   # over the two markers called in both
attr(K, "missing")

# Straight from a fileset, per pair over the markers called in both
prefix <- sub("\\\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
fileset <- read_plink(prefix)
K <- ibs_kernel(fileset, missing = "pairwise", individuals = 1:10, threads = 2)
dim(K)
}
\keyword{multivariate}
