# Genotype sources: PLINK 1 binary filesets (.bed/.bim/.fam) and VCF/BCF
# files, opened by the data layer.
#
# The layer checks every .fam and .bim line and the .bed header and size
# when it opens a fileset, holds the three files open and stamps them
# (device, inode, size, modification time); its tables come back as columns,
# read once. A handle keeps the open source in an environment: a handle sent
# to another R process (a future's worker) arrives without it, and the
# source is opened there again, refused when its files are no longer the
# ones stamped. Choosing individuals and markers, regions and decoding are
# the layer's too; what is left here is R's side of each call.

# The prefix as an absolute path, so that workers elsewhere in the file
# system open the same files. (A name ending in .bed, .bim or .fam is the
# layer's to read as its fileset's.)
fileset_prefix <- function(prefix) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix) || !nzchar(prefix))
    fail("'prefix' must be one file name without extension, such as ",
         "\"data/study\" for data/study.bed, .bim and .fam")
  absolute_path(prefix)
}

absolute_path <- function(path) {
  path <- path.expand(path)
  folder <- dirname(path)
  if (!dir.exists(folder)) return(path)
  folder <- normalizePath(folder)
  if (basename(path) %in% c("/", ".")) return(folder)
  paste0(sub("/+$", "", folder), "/", basename(path))
}

read_plink <- function(prefix) {
  handle <- open_source("plink", fileset_prefix(prefix), class = "talvo_plink")
  structure(c(list(prefix = handle$path), unclass(handle)), class = class(handle))
}

# The rules for a VCF's odd records, as the data layer numbers them.
vcf_options <- function(haploid, multiallelic, without_gt, missing_ids) {
  code <- function(value, choices, argument) match(choice(value, choices, argument), choices) - 1L
  list(code(haploid, c("homozygous", "missing", "error"), "haploid"),
       code(multiallelic, c("error", "skip"), "multiallelic"),
       code(without_gt, c("missing", "error"), "without_gt"),
       code(missing_ids, c("made_up", "kept"), "missing_ids"))
}

read_vcf <- function(path, haploid = "homozygous", multiallelic = "error",
                     without_gt = "missing", missing_ids = "made_up") {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    fail("'path' must be the name of one VCF or BCF file")
  open_source("vcf", absolute_path(path), class = "talvo_vcf",
              options = vcf_options(haploid, multiallelic, without_gt, missing_ids))
}

# A handle of the source at `path`: its tables as data frames, its stamp,
# and the open source in $native; with `stamp`, refused (naming the file)
# unless the files are those stamped.
open_source <- function(format, path, class, stamp = NULL, options = NULL) {
  native <- new.env(parent = emptyenv())
  native$pointer <- .Call(C_talvo_r_open, format, path, stamp, options)
  info <- .Call(C_talvo_r_source_info, native$pointer)
  frame <- function(columns) {
    rows <- if (length(columns)) length(columns[[1L]]) else 0L
    structure(columns, class = "data.frame", row.names = .set_row_names(rows))
  }
  structure(list(path = info$path, format = info$format,
                 individuals = frame(info$individuals), markers = frame(info$markers),
                 stamp = info$stamp, options = options, skipped = info$skipped,
                 native = native),
            class = c(class, "talvo_source"))
}

# The open source of a handle; opened again (and checked against the stamp)
# where the handle arrived without it.
source_pointer <- function(handle) {
  pointer <- handle$native$pointer
  if (is.null(pointer) || !.Call(C_talvo_r_source_open, pointer)) {
    pointer <- .Call(C_talvo_r_open, handle$format, handle$path, handle$stamp,
                     handle$options)
    handle$native$pointer <- pointer
  }
  pointer
}

print.talvo_plink <- function(x, ...) {
  chromosomes <- unique(x$markers$chromosome)
  cat("PLINK fileset ", x$prefix, ": ", plural(nrow(x$individuals), "individual"), ", ",
      plural(nrow(x$markers), "marker"), if (length(chromosomes))
        paste0(" on chromosome", if (length(chromosomes) > 1L) "s", " ",
               first_few(chromosomes, most = 10L)), "\n", sep = "")
  invisible(x)
}

print.talvo_vcf <- function(x, ...) {
  chromosomes <- unique(x$markers$chromosome)
  cat(toupper(x$format), " file ", x$path, ": ", plural(nrow(x$individuals), "sample"), ", ",
      plural(nrow(x$markers), "site"), if (length(chromosomes))
        paste0(" on chromosome", if (length(chromosomes) > 1L) "s", " ",
               first_few(chromosomes, most = 10L)),
      if (x$skipped > 0) paste0(" (", plural(x$skipped, "multiallelic record"), " left out)"),
      "\n", sep = "")
  invisible(x)
}

# A handle, or a path: a VCF or BCF file by its name, else a PLINK prefix.
as_source <- function(handle) {
  if (is.character(handle) && length(handle) == 1L && !is.na(handle) &&
      grepl("\\.(vcf|vcf\\.gz|vcf\\.bgz|bcf)$", handle, ignore.case = TRUE))
    return(read_vcf(handle))
  if (is.character(handle)) return(read_plink(handle))
  if (!inherits(handle, "talvo_source"))
    fail("'handle' must be a fileset from read_plink() or read_vcf(), or its path, not ",
         if (is.null(handle)) "NULL" else paste0("an object of class ",
                                                 class(handle)[1L]))
  handle
}

# 1-based indices of the rows of a table (1 individuals, 2 markers) chosen
# by index, id or logical, in the order given.
rows_chosen <- function(handle, table, choice) {
  if (is.factor(choice)) choice <- as.character(choice)
  if (!is.logical(choice) && !is.numeric(choice) && !is.character(choice))
    fail("'", c("individuals", "markers")[table], "' must be indices, ids or ",
         "TRUE/FALSE values, not ", typeof(choice), " values")
  if (is.object(choice)) choice <- unclass(choice)
  .Call(C_talvo_r_select, source_pointer(handle), table - 1L, choice, is.logical(choice))
}

# The markers of one region (chromosome, start, end; 1-based, inclusive, as
# positions in the .bim), in file order: the markers a scan's region of the
# same bounds covers.
markers_in_region <- function(handle, region) {
  fields <- c("chromosome", "start", "end")
  if (!all(fields %in% names(region)))
    fail("a region in 'markers' needs chromosome, start and end; it has ",
         if (length(names(region))) first_few(names(region)) else "no names")
  if (is.data.frame(region) && nrow(region) != 1L)
    fail("'markers' as a region needs one row (chromosome, start, end); ",
         "it has ", nrow(region))
  if (any(lengths(unclass(region)[fields]) != 1L))
    fail("a region's chromosome, start and end must be one value each")
  resolved <- resolve_regions(handle, region_columns(region, fields), "'markers' as a region")
  if (identical(resolved$table$empty, 1L))
    stop(talvo_condition(paste0("'markers': ", resolved$table$reason), "talvo_key_error"))
  resolved$markers[[1L]]
}

markers_chosen <- function(handle, markers) {
  if (is.list(markers)) return(markers_in_region(handle, markers))
  rows_chosen(handle, 2L, markers)
}

genotypes <- function(handle, individuals = NULL, markers = NULL, count = "A1") {
  handle <- as_source(handle)
  count <- count_code(count)
  who <- if (!is.null(individuals)) rows_chosen(handle, 1L, individuals)
  which_markers <- if (!is.null(markers)) markers_chosen(handle, markers)
  ids <- handle$individuals$id
  marker_ids <- handle$markers$id
  # Named natively: a matrix modified here would be copied.
  .Call(C_talvo_r_decode, source_pointer(handle), who, which_markers, count,
        if (is.null(who)) ids else ids[who],
        if (is.null(which_markers)) marker_ids else marker_ids[which_markers],
        handle$markers$A1, handle$markers$A2)
}
