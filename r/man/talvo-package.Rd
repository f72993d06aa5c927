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
  All three functions take \code{G}, an N x M matrix (or data frame) with one
  row per individual and one column per marker, holding whole numbers (integer
  or double). Missing calls (\code{NA}) are refused: fill them or drop the
  markers first. Row names of \code{G} name the rows and columns of the
  kernel; column names of \code{G} name the weights.

  The kernels are computed by a native library that checks nothing, so these
  functions check \code{G} first and convert it once, to the transposed
  integer matrix that the library reads.
}
\keyword{package}
