# Reading PLINK 1 binary filesets (.bed/.bim/.fam).
#
# The native reader (src/plink, called through src/plink_glue.c) checks every
# .fam and .bim line and the .bed header and size, and decodes the selected
# markers' bytes straight into an R integer matrix. The text tables are then
# read here with scan(), which only ever sees lines the reader accepted.

fam_columns <- c("family", "id", "father", "mother", "sex", "phenotype")
bim_columns <- c("chromosome", "id", "cM", "position", "A1", "A2")

# A failure of the native reader as an R error of class talvo_plink_error
# (and talvo_plink_not_found / talvo_plink_corrupt where that applies).
plink_condition <- function(status, message) {
  kind <- switch(as.character(status), "1" = "talvo_plink_not_found",
                 "3" = "talvo_plink_corrupt", NULL)
  structure(class = c(kind, "talvo_plink_error", "error", "condition"),
            list(message = message, call = NULL))
}

# The value of a native routine's list(status, message, value).
plink_value <- function(out) {
  if (out[[1L]] != 0L) stop(plink_condition(out[[1L]], out[[2L]]))
  out[[3L]]
}

# The prefix as an absolute path, so that workers elsewhere in the file
# system open the same files; a name ending in .bed, .bim or .fam stands for
# its fileset.
fileset_prefix <- function(prefix) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) || !nzchar(prefix))
    fail("'prefix' must be one file name without extension, such as ",
         "\"data/study\" for data/study.bed, .bim and .fam")
  prefix <- path.expand(prefix)
  if (grepl("\\.(bed|bim|fam)$", prefix) && file.exists(prefix))
    prefix <- sub("\\.(bed|bim|fam)$", "", prefix)
  folder <- dirname(prefix)
  if (dir.exists(folder))
    prefix <- file.path(normalizePath(folder), basename(prefix))
  prefix
}

# One table, every field as text first (its lines were checked natively).
read_table <- function(prefix, extension, columns, rows) {
  fields <- scan(paste0(prefix, extension), what = rep(list(""), 6L),
                 quote = "", comment.char = "", na.strings = character(0),
                 multi.line = FALSE, quiet = TRUE)
  if (length(fields[[1L]]) != rows)
    fail(prefix, extension, ": read ", length(fields[[1L]]), " lines where ",
         rows, " were counted; was it changed while it was read?")
  names(fields) <- columns
  fields
}

read_plink <- function(prefix) {
  prefix <- fileset_prefix(prefix)
  n <- plink_value(.Call(C_talvo_plink_table_rows, prefix, 0L))
  m <- plink_value(.Call(C_talvo_plink_table_rows, prefix, 1L))
  fam <- read_table(prefix, ".fam", fam_columns, n)
  fam$sex <- as.integer(fam$sex)
  fam$phenotype <- as.numeric(replace(fam$phenotype, fam$phenotype == "NA", NA))
  bim <- read_table(prefix, ".bim", bim_columns, m)
  bim$cM <- as.numeric(bim$cM)
  bim$position <- as.integer(bim$position)
  plink_value(.Call(C_talvo_plink_check_bed, prefix, n, m))
  structure(list(prefix = prefix,
                 individuals = as.data.frame(fam, stringsAsFactors = FALSE),
                 markers = as.data.frame(bim, stringsAsFactors = FALSE)),
            class = "talvo_plink")
}

print.talvo_plink <- function(x, ...) {
  chromosomes <- unique(x$markers$chromosome)
  cat("PLINK fileset ", x$prefix, ": ", plural(nrow(x$individuals), "individual"), ", ",
      plural(nrow(x$markers), "marker"), if (length(chromosomes))
        paste0(" on chromosome", if (length(chromosomes) > 1L) "s", " ",
               first_few(chromosomes, most = 10L)), "\n", sep = "")
  invisible(x)
}

as_fileset <- function(handle) {
  if (is.character(handle)) return(read_plink(handle))
  if (!inherits(handle, "talvo_plink"))
    fail("'handle' must be a fileset from read_plink() or a fileset prefix, not ",
         if (is.null(handle)) "NULL" else paste0("an object of class ",
                                                 class(handle)[1L]))
  handle
}

# 1-based indices of the rows of a table chosen by index, id or logical.
rows_chosen <- function(choice, ids, what, argument) {
  n <- length(ids)
  if (is.factor(choice)) choice <- as.character(choice)
  if (is.logical(choice)) {
    if (length(choice) != n || anyNA(choice))
      fail("'", argument, "' as TRUE/FALSE needs one value for each of the ",
           n, " ", what, " (no NA); got ", length(choice),
           if (length(choice) == 1L) " value" else " values",
           if (anyNA(choice)) " with NA")
    return(which(choice))
  }
  if (is.numeric(choice)) {
    bad <- is.na(choice) | choice != trunc(choice) | choice < 1 | choice > n
    if (any(bad))
      fail("'", argument, "' has ", sum(bad), if (sum(bad) == 1)
             " index that is not a whole number" else
             " indices that are not whole numbers", " from 1 to ", n, ": ",
           first_few(choice[bad]))
    return(as.integer(choice))
  }
  if (is.character(choice)) {
    at <- match(choice, ids)
    if (anyNA(at))
      fail("'", argument, "' names ", sum(is.na(at)), " ",
           if (sum(is.na(at)) == 1L) sub("s$", "", what) else what,
           " not in the fileset: ", first_few(unique(choice[is.na(at)])))
    twice <- unique(choice[choice %in% ids[duplicated(ids)]])
    if (length(twice))
      fail("'", argument, "' names ", what, " whose id the fileset has more ",
           "than once: ", first_few(twice), "; choose them by index instead")
    return(at)
  }
  fail("'", argument, "' must be indices, ids or TRUE/FALSE values, not ",
       typeof(choice), " values")
}

# 1-based indices of the markers in a region (chromosome, start, end; 1-based,
# inclusive, as positions in the .bim), in file order: the markers a scan's
# region of the same bounds covers.
markers_in_region <- function(region, bim) {
  fields <- c("chromosome", "start", "end")
  if (!all(fields %in% names(region)))
    fail("a region in 'markers' needs chromosome, start and end; it has ",
         if (length(names(region))) first_few(names(region)) else "no names")
  if (is.data.frame(region) && nrow(region) != 1L)
    fail("'markers' as a region needs one row (chromosome, start, end); ",
         "it has ", nrow(region))
  chromosome <- as.character(region[["chromosome"]])
  start <- region[["start"]]
  end <- region[["end"]]
  if (length(chromosome) != 1L || length(start) != 1L || length(end) != 1L)
    fail("a region's chromosome, start and end must be one value each")
  if (!is.numeric(start) || !is.numeric(end) || is.na(start) || is.na(end) ||
      start != trunc(start) || end != trunc(end) || start > end)
    fail("a region's start and end must be whole base-pair positions with ",
         "start <= end; got ", start, " and ", end)
  # Chromosomes match as in a scan: "chr22" finds 22, "X" finds 23. The
  # positions narrow the markers down first; few chromosome labels are left.
  key <- chromosome_key(chromosome)
  near <- which(bim$position >= start & bim$position <= end)
  labels <- unique(bim$chromosome[near])
  found <- near[bim$chromosome[near] %in% labels[chromosome_key(labels) == key]]
  if (!length(found)) {
    labels <- unique(bim$chromosome)
    if (is.na(key) || !any(chromosome_key(labels) == key))
      fail("chromosome '", chromosome, "' is not in the fileset; its ",
           "chromosomes are ", first_few(labels, most = 10L))
  }
  found
}

markers_chosen <- function(markers, bim) {
  if (is.list(markers)) return(markers_in_region(markers, bim))
  rows_chosen(markers, bim$id, "markers", "markers")
}

genotypes <- function(handle, individuals = NULL, markers = NULL, count = "A1") {
  handle <- as_fileset(handle)
  if (!is.character(count) || length(count) != 1L || !count %in% c("A1", "minor"))
    fail("'count' must be \"A1\" (copies of the .bim's A1 allele) or ",
         "\"minor\" (copies of each marker's minor allele)")
  fam <- handle$individuals
  bim <- handle$markers
  who <- if (is.null(individuals)) NULL else
    rows_chosen(individuals, fam$id, "individuals", "individuals")
  which_markers <- if (is.null(markers)) seq_len(nrow(bim)) else markers_chosen(markers, bim)
  rows <- if (is.null(who)) seq_len(nrow(fam)) else who
  # Named natively: a matrix modified here would be copied.
  plink_value(.Call(C_talvo_plink_decode, handle$prefix, nrow(fam), nrow(bim), who,
                    which_markers, if (count == "A1") 0L else 1L, fam$id[rows],
                    bim$id[which_markers], bim$A1[which_markers], bim$A2[which_markers]))
}
