\name{talvo-package}
\alias{talvo-package}
\alias{talvo}
\docType{package}
\title{Exact Genotype Kernel Matrices}
\description{
  Similarity (kernel) matrices between individuals from their genotype codes
  (0, 1 or 2 copies of the counted allele at each marker):
  \itemize{
    \item \code{\link{ibs_kernel}}: identity by state;
    \item \code{\link{weighted_ibs_kernel}}: identity by state with marker
      weights, supplied or derived from the data;
    \item \code{\link{interaction_kernel}}: the two-way interaction kernel.
  }
  Every value is defined bit for bit: IEEE-754 double precision in one fixed
  order of operations, without fused multiply-add, so every machine gives the
  same results.
}
\section{Genotype matrix}{
  All three functions take \code{G}, with one row per individual and one
  column per marker: an integer or double matrix of whole numbers, a data
  frame of such columns, a snpStats \code{SnpMatrix} or a Matrix
  \code{dgCMatrix}; or a PLINK fileset from \code{\link{read_plink}}, read
  straight from its packed \code{.bed}. Codes other than 0, 1 and 2 are
  refused unless \code{codes = "any"}; missing calls (\code{NA}) are refused
  unless \code{missing = "pairwise"}, \code{"mean"} or \code{"drop"}. Row
  names of \code{G} name the rows and columns of the kernel; column names of
  \code{G} name the weights.

  The kernels are computed by a native library that checks nothing. The
  package's native data layer, which the Python package shares, checks the
  codes, the weights and the missing calls first, the library's way, and
  refuses with a message whatever would give a meaningless kernel; the
  package converts \code{G} once into the transposed integer matrix that the
  layer and the library read.
}
\keyword{package}
