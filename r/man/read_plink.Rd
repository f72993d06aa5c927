\name{read_plink}
\alias{read_plink}
\alias{print.talvo_plink}
\title{Open a PLINK 1 Binary Fileset}
\description{
  Opens the PLINK 1 fileset \code{prefix.bed}, \code{prefix.bim} and
  \code{prefix.fam} after checking it: every \code{.fam} and \code{.bim} line,
  and the \code{.bed} header and size. The genotypes themselves are read by
  \code{\link{genotypes}}, a selection at a time.
}
\usage{
read_plink(prefix)
}
\arguments{
  \item{prefix}{the fileset's file name without extension, such as
    \code{"data/study"} for \file{data/study.bed}, \file{.bim} and
    \file{.fam}. The name of one of the three files is taken too.}
}
\details{
  The \code{.bed} file must be SNP-major (its first three bytes \code{6c 1b
  01}, as PLINK 1.9 and PLINK 2 write it) and hold \code{ceiling(N / 4)}
  bytes for each of the M markers of the \code{.bim}, for the N individuals
  of the \code{.fam}. The \code{.fam} and \code{.bim} have six fields per
  line, separated by spaces or tabs; blank lines are skipped.

  Refused with an error of class \code{talvo_plink_error}: a missing file
  (also of class \code{talvo_plink_not_found}); and, of class
  \code{talvo_plink_corrupt}, a \code{.bed} with other magic bytes, in
  individual-major mode, or whose size does not match the \code{.fam} and
  \code{.bim} counts (a truncated file, or tables that do not belong to it);
  a \code{.fam} or \code{.bim} line with another number of fields or a
  control character; a sex that is not a whole number; a phenotype that is
  neither a number nor \code{NA}; a cM that is not a number; a position that
  is not a whole number from 0 to 2147483647. The message names the file and
  line.
}
\value{
  A list of class \code{"talvo_plink"}:
  \item{prefix}{the prefix as an absolute path, so that workers elsewhere
    open the same files.}
  \item{individuals}{data frame of the \code{.fam}: \code{family},
    \code{id}, \code{father}, \code{mother} (character), \code{sex}
    (integer: 1 male, 2 female, 0 unknown), \code{phenotype} (numeric; -9
    or \code{NA} missing).}
  \item{markers}{data frame of the \code{.bim}: \code{chromosome},
    \code{id} (character), \code{cM} (numeric), \code{position} (integer,
    base pairs), \code{A1}, \code{A2} (character).}
  It holds no open file, so it can be sent to other R processes.
}
\seealso{\code{\link{genotypes}}}
\examples{
prefix <- sub("\\\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
fileset <- read_plink(prefix)
fileset
head(fileset$individuals)
head(fileset$markers)
}
\keyword{file}
