\name{read_plink}
\alias{read_plink}
\alias{print.talvo_plink}
\title{Open a PLINK 1 Binary Fileset}
\description{
  Opens the PLINK 1 fileset \code{prefix.bed}, \code{prefix.bim} and
  \code{prefix.fam} after checking it: every \code{.fam} and \code{.bim} line,
  and the \code{.bed} header and size. The genotypes themselves are read by
  \code{\link{genotypes}}, a selection at a time, or straight into a kernel
  (\code{\link{ibs_kernel}} and the others take the fileset).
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
  line, separated by spaces or tabs; lines end with LF or CR LF; blank lines
  are skipped. Ids and other text must be UTF-8.

  The files are checked and read by the package's native data layer, which
  keeps them open and stamps them (device, inode, size, modification time):
  a file changed or replaced after it was opened is refused when it is read
  again, naming it, rather than mixed in.

  Refused with an error of class \code{talvo_file_error} (and, as before,
  \code{talvo_plink_error}): a missing file (also of class
  \code{talvo_not_found} and \code{talvo_plink_not_found}); a folder as the
  prefix, or anything that is not a regular file (a FIFO is refused before
  it could block: \code{talvo_io_error}); and, of class
  \code{talvo_format_error} (and \code{talvo_plink_corrupt}), a \code{.bed}
  with other magic bytes, in individual-major mode, or whose size does not
  match the \code{.fam} and \code{.bim} counts (a truncated file, or tables
  that do not belong to it); a \code{.fam} or \code{.bim} line with another
  number of fields, a control character, a carriage return inside the line,
  or text that is not UTF-8 (the bytes shown escaped, \code{\\xff}); a sex
  that is not a whole number; a phenotype that is neither a number nor
  \code{NA}; a cM that is not a number; a position that is not a whole
  number from 0 to 2147483647. The message names the file and line. A file
  changed since it was opened: class \code{talvo_changed}.
}
\value{
  A list of class \code{"talvo_plink"}:
  \item{prefix}{the prefix as an absolute path, so that workers elsewhere
    open the same files.}
  \item{format}{\code{"plink"}.}
  \item{individuals}{data frame of the \code{.fam}: \code{family},
    \code{id}, \code{father}, \code{mother} (character), \code{sex}
    (integer: 1 male, 2 female, 0 unknown), \code{phenotype} (numeric; -9
    or \code{NA} missing).}
  \item{markers}{data frame of the \code{.bim}: \code{chromosome},
    \code{id} (character), \code{cM} (numeric), \code{position} (integer,
    base pairs), \code{A1}, \code{A2} (character).}
  \item{stamp}{the files' stamp, as they were when opened.}
  \item{native}{an environment holding the open files.}
  Sent to another R process (a future's worker), a fileset arrives without
  its open files; they are opened there again on first use, and refused
  (class \code{talvo_changed}) when they are no longer the files stamped.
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
