# The regions of a scan: a table from the caller, a BED file, or sliding
# windows over the fileset's markers, each resolved by the data layer to the
# markers it covers. Whatever the source, the result is one table
# (chromosome, start, end, name, markers, and any further columns of the
# caller's table) and, for each region, the indices of its markers in the
# fileset's marker order. Positions are 1-based and inclusive, as in the
# .bim file; chromosome names are compared as PLINK reads them ("chr22" finds
# 22, "X" finds 23: chromosome_key()).

# "chromosome:start-end", as regions without a name are named.
region_names <- function(chromosome, start, end) {
  sprintf("%s:%.0f-%.0f", chromosome, start, end)
}

# The data layer's key of each chromosome name.
chromosome_key <- function(x) .Call(C_talvo_r_chromosome_key, as.character(x))

# The columns of a region table as vectors the data layer reads: numbers
# and text as they are (the layer checks them), factors as their labels.
region_columns <- function(regions, fields) {
  lapply(stats::setNames(fields, fields), function(field) {
    x <- regions[[field]]
    if (is.null(x)) return(NULL)
    if (is.factor(x)) x <- as.character(x)
    # A column of NA alone is logical in R: missing cells of the field's kind.
    if (is.logical(x)) x <- if (field %in% c("start", "end")) as.integer(x) else as.character(x)
    if (!is.atomic(x) || !(typeof(x) %in% c("logical", "integer", "double", "character")))
      fail("'regions' column ", field, " must hold numbers or text, not ",
           if (is.object(x)) paste0("an object of class \"", class(x)[1L], "\"")
           else paste0(typeof(x), " values"))
    unclass(x)
  })
}

# list(table, markers) of the layer: the regions as a list of columns
# (chromosome, start, end, name, markers, empty, reason) and each one's
# 1-based marker indices. `table`: what messages call a one-row table, or
# NULL for 'regions', whose rows they number.
resolve_regions <- function(handle, columns, table = NULL) {
  .Call(C_talvo_r_regions, source_pointer(handle), 0L, columns$chromosome, columns$start,
        columns$end, columns$name, table)
}

# The regions table the caller gave (data.frame or list of columns).
table_regions <- function(handle, regions) {
  if (!is.list(regions))
    fail("'regions' must be a table (data frame) of chromosome, start and end, or ",
         "the path of a BED file")
  regions <- as.data.frame(regions, stringsAsFactors = FALSE)
  absent <- setdiff(c("chromosome", "start", "end"), names(regions))
  if (length(absent))
    fail("'regions' needs the columns chromosome, start and end (1-based, ",
         "inclusive); it has no ", paste(absent, collapse = ", "),
         if (length(names(regions))) paste0(" (its columns: ",
           paste(names(regions), collapse = ", "), ")"))
  resolved <- resolve_regions(handle, region_columns(regions, c("chromosome", "start", "end",
                                                                "name")))
  extra <- setdiff(names(regions), c("chromosome", "start", "end", "name", "markers"))
  plan_of(resolved, regions[extra])
}

# A BED file (0-based, half-open: BED start s and end e cover positions
# s+1..e; plain, gzip, bzip2 or xz), read by the data layer.
bed_regions <- function(handle, path) {
  if (!file.exists(path))
    fail("'regions' is a character string, so it names a BED file, but there ",
         "is no file ", path)
  plan_of(.Call(C_talvo_r_regions, source_pointer(handle), 1L, path.expand(path), NULL,
                NULL, NULL, NULL))
}

# Sliding windows along each chromosome, in the fileset's chromosome order
# (unit "markers": `window` markers in position order starting every `step`
# markers; unit "bp": spans of `window` base pairs every `step`).
window_regions <- function(handle, window, step, unit) {
  check_number <- function(x, what) {
    if (!is.numeric(x) || length(x) != 1L)
      fail("'", what, "' must be one whole number of at least 1, not ", deparse1(x))
    as.double(x)
  }
  plan_of(.Call(C_talvo_r_regions, source_pointer(handle), 2L, check_number(window, "window"),
                check_number(step, "step"), match(unit, c("markers", "bp")) - 1L, NULL, NULL))
}

# The scan's view of resolved regions: the table (with the caller's further
# columns), each region's markers, and why a region without markers has none.
plan_of <- function(resolved, extra = NULL) {
  t <- resolved$table
  regions <- data.frame(chromosome = t$chromosome, start = t$start, end = t$end,
                        name = t$name, markers = as.integer(t$markers),
                        stringsAsFactors = FALSE)
  if (length(extra)) regions <- cbind(regions, extra)
  list(regions = regions, indices = resolved$markers,
       reasons = t$reason)  # NA for a region with markers
}

# The regions of one scan and the markers of each.
scan_plan <- function(handle, regions, window, step, unit) {
  if (is.null(regions)) {
    if (is.null(window))
      fail("give 'regions' (a table or a BED file) or 'window' (with 'step' ",
           "and 'unit') for sliding windows")
    unit <- choice(unit, c("markers", "bp"), "unit")
    return(window_regions(handle, window, if (is.null(step)) window else step, unit))
  }
  if (!is.null(window) || !is.null(step))
    fail("'window' and 'step' cut sliding windows; they do not go with 'regions' ",
         "(give one or the other)")
  if (is.character(regions) && length(regions) == 1L) bed_regions(handle, regions)
  else table_regions(handle, regions)
}
