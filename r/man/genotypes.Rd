\name{genotypes}
\alias{genotypes}
\title{Genotype Codes from a PLINK Fileset}
\description{
  Decodes the genotypes of selected individuals at selected markers of a
  PLINK 1 fileset into an integer matrix, one row per individual and one
  column per marker, ready for the kernels. Only the selected markers'
  bytes are read from the \code{.bed} file.
}
\usage{
genotypes(handle, individuals = NULL, markers = NULL, count = "A1")
}
\arguments{
  \item{handle}{a fileset from \code{\link{read_plink}} or a VCF/BCF file
    from \code{\link{read_vcf}}; or a fileset prefix, or the name of a
    \file{.vcf}, \file{.vcf.gz} or \file{.bcf} file.}
  \item{individuals}{\code{NULL} (all, in \code{.fam} order), indices
    (1-based), ids (the \code{.fam}'s \code{id} column) or a logical vector
    with one value per individual. The rows come in the order given.}
  \item{markers}{\code{NULL} (all), indices (1-based), ids (the
    \code{.bim}'s \code{id} column), a logical vector with one value per
    marker, or a region: a list or one-row data frame with
    \code{chromosome}, \code{start} and \code{end}, positions in base pairs,
    1-based and inclusive as in the \code{.bim}, the chromosome named as in
    \code{\link{scan_regions}} (\code{"chr22"} finds 22, \code{"X"} finds 23); a
    region gives its markers in file order, possibly none.}
  \item{count}{\code{"A1"}: each code counts copies of the marker's A1
    allele (\code{.bim} column 5), as PLINK's \code{--recode A} with
    \code{--keep-allele-order}; \code{"minor"}: copies of each marker's minor
    allele among the selected individuals' calls (A1 when both are equally
    common).}
}
\details{
  An id that the fileset has more than once cannot select; use indices. An
  unknown id or a chromosome that the fileset does not have is an error of
  class \code{talvo_key_error}, an index out of range of class
  \code{talvo_index_error}. Files changed since the fileset was opened are
  refused (class \code{talvo_changed}).
}
\value{
  An integer matrix with codes 0, 1, 2 and \code{NA} for missing calls; row
  names the individuals' ids, column names the markers' ids. With
  \code{count = "minor"}, attribute \code{"counted"} names the allele each
  column counts.
}
\seealso{\code{\link{read_plink}}, \code{\link{ibs_kernel}}}
\examples{
prefix <- sub("\\\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
fileset <- read_plink(prefix)
G <- genotypes(fileset, markers = list(chromosome = "22", start = 15500000,
                                       end = 15600000))
dim(G)
G[1:4, 1:5]
table(G, useNA = "ifany")

# The first 30 individuals, counting each marker's minor allele among them:
G30 <- genotypes(fileset, individuals = 1:30, markers = 1:10, count = "minor")
attr(G30, "counted")
}
\keyword{file}
