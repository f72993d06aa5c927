\name{read_vcf}
\alias{read_vcf}
\alias{print.talvo_vcf}
\title{Open a VCF or BCF File}
\description{
  Opens a VCF (plain, bgzipped or gzipped) or BCF file of genotype calls
  after checking every record. The result works wherever a PLINK fileset
  from \code{\link{read_plink}} does: \code{\link{genotypes}}, the three
  kernels (\code{\link{ibs_kernel}} and the others, with
  \code{individuals}, \code{markers}, \code{missing}, \code{count} and
  \code{threads}) and \code{\link{scan_regions}}.
}
\usage{
read_vcf(path, haploid = "homozygous", multiallelic = "error",
         without_gt = "missing", missing_ids = "made_up")
}
\arguments{
  \item{path}{the file's name (\file{.vcf}, \file{.vcf.gz} or \file{.bcf};
    its form is known by its contents).}
  \item{haploid}{a haploid call (\code{"0"}, \code{"1"}):
    \code{"homozygous"} reads it as \code{0/0} or \code{1/1}, as plink2 does;
    \code{"missing"} as a missing call; \code{"error"} refuses the file,
    naming the record and the sample.}
  \item{multiallelic}{a site with two or more ALT alleles: \code{"error"}
    refuses the file, naming the record (split such sites first with
    \command{bcftools norm -m-}); \code{"skip"} leaves them out of the
    sites.}
  \item{without_gt}{a record whose FORMAT has no GT: \code{"missing"} (every
    call missing, as plink2 reads it) or \code{"error"}.}
  \item{missing_ids}{a site whose ID is \code{"."}: \code{"made_up"} names
    it \code{CHROM:POS:REF:ALT}, \code{"kept"} keeps \code{"."}.}
}
\details{
  Only GT is read. A call's code counts copies of the ALT allele, phased or
  not; \code{./.}, \code{.} and half calls such as \code{./1} are missing.
  \code{count = "minor"} counts each site's minor allele among the selected
  samples instead.

  Opening reads the header and every record once, checking every call, and
  notes where each record starts: later reads (a region, any set of sites)
  seek straight to their records and decode only those, with or without an
  index. A gzipped file that is not bgzipped cannot be sought in, so every
  read streams it from its start: bgzip it (\command{bgzip}), or convert it
  to BCF (\command{bcftools view -Ob}). An index beside the file
  (\file{FILE.csi}, or \file{FILE.tbi}) older than the file is refused;
  index it again with \command{bcftools index -f FILE}.

  Refused, naming the file and the line (VCF) or record (BCF), with an
  error of class \code{talvo_format_error}: a file that is not VCF or BCF,
  without a \code{#CHROM} line or samples, a record with more or fewer
  columns than the header, a POS that is not a whole number, a damaged or
  cut bgzip block, a call of ploidy above 2, an allele beyond the record's
  ALT alleles, and the odd records the options above refuse. A missing file:
  \code{talvo_not_found}; anything but a regular file (a FIFO):
  \code{talvo_io_error}. The file (and its index) stay open, stamped; once
  either is changed or replaced, reads are refused (\code{talvo_changed}).
}
\value{
  A list of classes \code{"talvo_vcf"} and \code{"talvo_source"}:
  \item{path}{the file's absolute path.}
  \item{format}{\code{"vcf"} or \code{"bcf"}.}
  \item{individuals}{data frame of the samples: \code{id}.}
  \item{markers}{data frame of the sites kept: \code{chromosome}, \code{id},
    \code{position} (POS), \code{A1} (ALT; \code{"."} for a site without
    one), \code{A2} (REF).}
  \item{stamp, options, native}{what another R process needs to open the
    very same file again.}
  \item{skipped}{the multiallelic records left out (\code{multiallelic =
    "skip"}).}
}
\seealso{\code{\link{read_plink}}, \code{\link{genotypes}}}
\examples{
path <- tempfile(fileext = ".vcf")
writeLines(c("##fileformat=VCFv4.2",
             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
             paste("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO",
                   "FORMAT", "s1", "s2", "s3", sep = "\t"),
             paste("1", "100", "rs1", "A", "G", ".", ".", ".", "GT", "0/0", "0|1", "1/1",
                   sep = "\t"),
             paste("1", "200", "rs2", "C", "T", ".", ".", ".", "GT", "./.", "1/0", "0/0",
                   sep = "\t")), path)
calls <- read_vcf(path)
calls
genotypes(calls)                       # ALT copies; NA missing
ibs_kernel(calls, missing = "pairwise")
}
\keyword{file}
