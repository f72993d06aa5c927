\name{scan_regions}
\alias{scan_regions}
\alias{as.data.frame.talvo_scan}
\alias{print.talvo_scan}
\title{One Kernel per Region of a PLINK Fileset}
\description{
  For each region (genes from a table or a BED file, or sliding windows) reads
  the region's markers from a PLINK 1 binary fileset, applies the missing-call
  policy, computes a kernel and calls \code{FUN(kernel, region, ...)}. Only
  FUN's results are kept. Regions run as futures (\pkg{future}), so the
  \code{future::plan()} in force decides where: this session
  (\code{sequential}, the default), \code{multisession} workers or a
  \code{cluster} of machines.
}
\usage{
scan_regions(fileset, regions = NULL, window = NULL, step = window,
             unit = "markers", kernel = "ibs", FUN, missing = "error",
             count = "A1", on_error = "stop", individuals = NULL,
             underivable = "error", ...)

\method{as.data.frame}{talvo_scan}(x, row.names = NULL, optional = FALSE, ...,
              column = "result")
}
\arguments{
  \item{fileset}{the fileset's path prefix (without \code{.bed}) or a handle
    from \code{read_plink()}; or a VCF/BCF file, from \code{read_vcf()} or
    by its name. Workers open it again by its path, so on a
    cluster every machine must see the files at that path.}
  \item{regions}{a data frame (or list) with columns \code{chromosome},
    \code{start}, \code{end} (base-pair positions, 1-based and inclusive, as
    in the \code{.bim} file) and optionally \code{name}; further columns are
    kept. Or the path of a BED file: tab-separated chromosome, start, end and
    optionally name, in BED's 0-based half-open coordinates (BED start
    \eqn{s} and end \eqn{e} cover positions \eqn{s+1} to \eqn{e}); track,
    browser and \code{#} lines are skipped, compressed files read as they
    are. Or \code{NULL} for sliding windows.}
  \item{window, step}{sliding windows, when \code{regions} is \code{NULL}: a
    window of \code{window} units starts every \code{step} units (default:
    \code{window}, windows that touch without overlap). Neither goes with
    \code{regions}.}
  \item{unit}{\code{"markers"}: windows of \code{window} consecutive markers
    of a chromosome in position order; the last window is cut at the
    chromosome's end, and none starts after the first window that reaches
    it. \code{"bp"}: windows of base pairs, \eqn{[p_0 + k \cdot step, p_0 + k
    \cdot step + window - 1]}{[p0 + k*step, p0 + k*step + window - 1]} for
    \eqn{k = 0, 1, \ldots} from the chromosome's first marker position
    \eqn{p_0}{p0} up to its last marker; windows without markers are left
    out.}
  \item{kernel}{\code{"ibs"}, \code{"weighted_ibs"} (FUN gets the kernel
    matrix; its weights are derived from the region's genotypes),
    \code{"interaction"}, or a function of one genotype matrix (individuals
    in rows) that returns a kernel.}
  \item{FUN}{the function called for each region as
    \code{FUN(kernel, region, ...)}; \code{region} is a one-row data frame
    with \code{chromosome}, \code{start}, \code{end}, \code{name},
    \code{markers} (the number of markers in it) and any further columns of
    \code{regions}.}
  \item{missing}{the missing-call policy, as in \code{\link{ibs_kernel}}:
    \code{"error"}, \code{"pairwise"}, \code{"mean"} or \code{"drop"}. A
    kernel function is handed the genotypes with the policy applied (not
    with \code{"pairwise"}, which has no codes for all pairs at once).
    Where calls were filled (\code{"mean"}: a message) or their markers
    dropped (\code{"drop"}: a warning), the scan signals one condition of
    class \code{talvo_missing_calls} once its regions are done, whose
    \code{record} lists the fileset's markers (1-based) that had any and
    their calls, each marker once.}
  \item{count}{the allele whose copies the codes count, as in
    \code{genotypes()}: \code{"A1"} or \code{"minor"}.}
  \item{on_error}{\code{"stop"}: the scan stops with the error of the first
    region, in region order, that failed. \code{"record"}: that error becomes
    the region's result and the scan goes on.}
  \item{individuals}{the individuals to keep, as \code{genotypes()} takes
    them: indices (1-based, rows of the \code{.fam}), ids (its second column)
    or \code{TRUE}/\code{FALSE} for each; \code{NULL} keeps all. Those left
    out (people without a phenotype, say) are left out before the kernel and
    before any missing-call fill, so a mean fill is the mean of those kept;
    the kernel has the kept individuals only, in the order given.}
  \item{underivable}{for \code{kernel = "weighted_ibs"}: \code{"error"}
    fails a region with a marker whose weight cannot be derived (codes
    adding up to 0 there); \code{"leave_out"} leaves such markers out of
    its kernel, as \code{\link{weighted_ibs_kernel}} does.}
  \item{...}{further arguments to \code{FUN} (for \code{as.data.frame}: not used).}
  \item{x}{the result of a scan.}
  \item{row.names}{row names for the table, or \code{NULL} for 1, 2, ...}
  \item{optional}{not used (the columns keep their names).}
  \item{column}{the name of the table's column of results.}
}
\details{
  Chromosome names are compared as PLINK reads them: a \code{chr} prefix and
  leading zeros do not count, and X, Y, XY and MT are chromosomes 23 to 26,
  so a UCSC BED file (\code{chr22}, \code{chrX}) matches a \code{.bim} file
  (\code{22}, \code{23}). A region takes its markers in the fileset's order;
  a region without markers is an error of that region.

  Default region names are \code{"chromosome:start-end"}. An error of a
  region has class \code{talvo_region_error}; its message names the region,
  its field \code{region} holds the region and \code{parent} the original
  condition.

  The regions go to the workers in chunks (one under a sequential plan,
  about four per worker otherwise) together with the fileset's path and stamp
  and the indices of their markers; no genotype matrix travels. A worker
  opens the fileset itself, and a region whose files are no longer those the
  scan was planned on (replaced or changed since) fails with an error of
  class \code{talvo_changed} naming the file. The package's kernels read
  each region's packed \code{.bed} rows straight into the kernel's input. A
  chunk computes its kernels into one matrix, refilled for each region when FUN kept no
  reference to the last one (by R's reference counts), else a new one, so a
  kernel FUN kept never changes. What FUN and a kernel function use from their
  environments is sent along (see \pkg{future}'s globals), as are the
  packages they call.

  Each chunk is one future, collected as soon as it is resolved. A worker
  lost while it runs one (its process killed or crashed, its machine gone)
  costs only that chunk: the scan says so in a message of class
  \code{talvo_worker_lost}, starts the plan's workers again (for a cluster
  passed as \code{workers = cl}, the plan goes on with its other nodes) and
  runs the lost regions again, in smaller chunks and at last one by one. A
  region that ends its worker a second time, alone, fails with an error
  saying so (its \code{parent} has class \code{talvo_worker_died}). When a
  cluster of the caller's has no node left, the scan stops with an error of
  class \code{talvo_scan_unfinished} whose \code{results} hold the regions
  that finished. A scan that ends (Ctrl-C, an error) while chunks still run
  stops the plan's workers, so that the next future starts with new ones.

  Each region runs with its own L'Ecuyer-CMRG random-number stream, seeded
  from one \code{sample.int()} draw of the session's generator (the
  session's stream moves on as after that call), so the results are the
  same whatever the plan and the number of workers, even when FUN draws
  random numbers (permutations, say): \code{set.seed()} before the scan
  makes them reproducible.

  Progress is signalled through \pkg{progressr}, one step per region. In an
  interactive session a progress bar shows it (with the handlers set by
  \code{progressr::handlers()}) unless global handlers are on
  (\code{progressr::handlers(global = TRUE)}), in which case they report it;
  \code{options(progressr.enable = FALSE)} silences it. Outside interactive
  sessions (a script run by \command{Rscript}) nothing is shown unless both
  \code{options(progressr.enable = TRUE)} and global handlers are set.
}
\value{
  A list of FUN's results, one per region in region order, named by the
  regions' names, of class \code{talvo_scan}, with attribute
  \code{"regions"}: the regions table (\code{chromosome}, \code{start},
  \code{end}, \code{name}, \code{markers} and any further columns given).

  \code{as.data.frame()} of it gives that table with two more columns: the
  results (\code{column}), and \code{error}, the message of each failed
  region's error (\code{on_error = "record"}), \code{NA} for the others. The
  results are one atomic column when every region that succeeded gave one
  plain value (a number, a string), \code{NA} for the failed; otherwise a
  list column, \code{NULL} for the failed. It prints as that table.
}
\seealso{\code{\link{ibs_kernel}}, \code{future::plan}}
\examples{
prefix <- sub("\\\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
# Mean IBS over pairs in windows of 100 markers:
means <- scan_regions(prefix, window = 100, missing = "mean",
                      FUN = function(K, region) mean(K[upper.tri(K)]))
as.data.frame(means, column = "mean_ibs")

# Two regions from a table, a score per region:
genes <- data.frame(chromosome = "22", start = c(15600000, 16000000),
                    end = c(15700000, 16100000), name = c("first", "second"))
y <- rep(c(-1, 1), each = 90)   # the .fam's two groups, CEU and YRI
scan_regions(prefix, genes, missing = "mean",
             FUN = function(K, region) drop(y \%*\% K \%*\% y))

\donttest{
# The same scan on two local worker processes:
future::plan(future::multisession, workers = 2)
scan_regions(prefix, genes, missing = "mean",
             FUN = function(K, region) drop(y \%*\% K \%*\% y))
future::plan(future::sequential)
}
}
\keyword{multivariate}
