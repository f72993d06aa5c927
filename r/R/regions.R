# The regions of a scan: a table from the caller, a BED file, or sliding
# windows over the fileset's markers. Whatever the source, the result is one
# table (chromosome, start, end, name, markers, and any further columns of the
# caller's table) and, for each region, the indices of the markers it covers
# in the fileset's marker order. Positions are 1-based and inclusive, as in
# the .bim file.

# Chromosome names compared the way PLINK reads them: a "chr" prefix and
# leading zeros do not count, and X, Y, XY, MT are chromosomes 23 to 26; so a
# UCSC-style BED file ("chr22", "chrX") matches a .bim file ("22", "23").
chromosome_key <- function(x) {
  key <- toupper(sub("^chr", "", trimws(as.character(x)), ignore.case = TRUE))
  key <- sub("^0+(?=[0-9])", "", key, perl = TRUE)
  numbered <- c(X = "23", Y = "24", XY = "25", M = "26", MT = "26")
  named <- key %in% names(numbered)
  key[named] <- numbered[key[named]]
  key
}

# The fileset's markers grouped by chromosome, each group in position order
# (ties in file order): what finding a region's markers needs.
marker_map <- function(markers) {
  key <- chromosome_key(markers$chromosome)
  position <- as.numeric(markers$position)
  by_chromosome <- split(seq_along(key), factor(key, levels = unique(key)))
  by_chromosome <- lapply(by_chromosome, function(k) k[order(position[k], k)])
  list(by_chromosome = by_chromosome, position = position,
       label = markers$chromosome[vapply(by_chromosome, `[`, 1L, 1L)])
}

# Marker indices (file order) of each region, one vector per region.
markers_in <- function(map, chromosome, start, end) {
  key <- chromosome_key(chromosome)
  found <- vector("list", length(key))
  for (k in unique(key)) {
    at <- which(key == k)
    members <- map$by_chromosome[[k]]
    if (is.null(members)) {
      found[at] <- list(integer(0))
      next
    }
    p <- map$position[members]
    first <- findInterval(start[at], p, left.open = TRUE) + 1L
    last <- findInterval(end[at], p)
    found[at] <- Map(function(a, b) if (a > b) integer(0) else sort(members[a:b]),
                     first, last)
  }
  found
}

region_names <- function(chromosome, start, end) {
  sprintf("%s:%.0f-%.0f", chromosome, start, end)
}

# Positions as integers where they fit (they do for any .bim file).
as_position <- function(x) {
  if (all(abs(x) <= .Machine$integer.max)) as.integer(x) else x
}

# The regions table the caller gave (data.frame or list of columns).
table_regions <- function(regions) {
  regions <- as.data.frame(regions, stringsAsFactors = FALSE)
  absent <- setdiff(c("chromosome", "start", "end"), names(regions))
  if (length(absent))
    fail("'regions' needs the columns chromosome, start and end (1-based, ",
         "inclusive); it has no ", paste(absent, collapse = ", "),
         if (length(names(regions))) paste0(" (its columns: ",
           paste(names(regions), collapse = ", "), ")"))
  if (nrow(regions) == 0L) fail("'regions' has no rows: there is nothing to scan")
  for (column in c("start", "end")) {
    x <- regions[[column]]
    if (is.factor(x) || is.character(x)) x <- suppressWarnings(as.numeric(as.character(x)))
    bad <- if (is.numeric(x)) is.na(x) | !is.finite(x) | x != round(x) else TRUE
    if (any(bad))
      fail("'regions' ", column, " must be whole numbers (base-pair positions); ",
           "row ", which(bad)[1L], " has ", format(regions[[column]][which(bad)[1L]]))
    regions[[column]] <- x
  }
  bad <- is.na(regions$chromosome) | trimws(as.character(regions$chromosome)) == ""
  if (any(bad)) fail("'regions' row ", which(bad)[1L], " has no chromosome")
  bad <- regions$end < regions$start
  if (any(bad))
    fail("'regions' row ", which(bad)[1L], " ends (", format(regions$end[bad][1L]),
         ") before it starts (", format(regions$start[bad][1L]), "); positions are ",
         "1-based and inclusive, so a region of one position has start = end")
  regions$chromosome <- as.character(regions$chromosome)
  regions$start <- as_position(regions$start)
  regions$end <- as_position(regions$end)
  given <- if (is.null(regions$name)) rep(NA_character_, nrow(regions)) else
    as.character(regions$name)
  unnamed <- is.na(given) | given == ""
  given[unnamed] <- region_names(regions$chromosome, regions$start, regions$end)[unnamed]
  regions$name <- given
  regions
}

# A BED file: tab-separated chromosome, start, end[, name, ...] with 0-based,
# half-open coordinates, so BED start s and end e cover positions s+1..e.
# Header lines (track, browser, #) and blank lines are skipped; gzip, bzip2 and
# xz compressed files are read as they are.
bed_regions <- function(path) {
  if (!file.exists(path))
    fail("'regions' is a character string, so it names a BED file, but there ",
         "is no file ", path)
  lines <- readLines(path, warn = FALSE)
  number <- seq_along(lines)
  keep <- !grepl("^\\s*($|#|track\\b|browser\\b)", lines)
  lines <- lines[keep]
  number <- number[keep]
  if (!length(lines)) fail("the BED file ", path, " has no regions")
  # A line with tabs is split at them (a name may hold spaces), any other at
  # runs of spaces.
  tabbed <- grepl("\t", lines)
  lines[!tabbed] <- sub("^ +", "", lines[!tabbed])
  fields <- strsplit(lines, ifelse(tabbed, "\t", " +"))
  short <- lengths(fields) < 3L
  if (any(short))
    fail(path, ", line ", number[short][1L], ": a BED line needs at least ",
         "chromosome, start and end; it has ", lengths(fields)[short][1L], " field",
         if (lengths(fields)[short][1L] == 1L) "" else "s")
  column <- function(i) vapply(fields, `[`, "", i)
  coordinate <- function(i, what) {
    text <- column(i)
    bad <- !grepl("^[0-9]+$", text)
    if (any(bad))
      fail(path, ", line ", number[bad][1L], ": the ", what, " (column ", i,
           ") must be a whole number of at least 0, not \"", text[bad][1L], "\"")
    as.numeric(text)
  }
  start <- coordinate(2L, "start")
  end <- coordinate(3L, "end")
  empty <- end <= start
  if (any(empty))
    fail(path, ", line ", number[empty][1L], ": end ", format(end[empty][1L]),
         " is not after start ", format(start[empty][1L]), ", so the interval ",
         "covers no position (BED start s and end e cover positions s+1 to e)")
  name <- if (all(lengths(fields) >= 4L)) column(4L) else
    ifelse(lengths(fields) >= 4L, column(4L), NA_character_)
  name[name %in% "."] <- NA_character_
  table_regions(data.frame(chromosome = column(1L), start = start + 1, end = end,
                           name = name, stringsAsFactors = FALSE))
}

check_count <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 || x != round(x) ||
      !is.finite(x))
    fail("'", what, "' must be one whole number of at least 1, not ",
         if (is.numeric(x) && length(x) == 1L) format(x) else deparse1(x))
  x
}

# Sliding windows along each chromosome, in the fileset's chromosome order.
# unit "markers": `window` consecutive markers (in position order) starting
# every `step` markers; the last window is cut at the chromosome's end, and
# no window starts after the first one that reaches it.
# unit "bp": [p0 + k*step, p0 + k*step + window - 1] for k = 0, 1, ... from the
# chromosome's first marker position p0 up to its last; windows holding no
# marker are left out.
window_regions <- function(map, window, step, unit) {
  pieces <- Map(function(members, label) {
    p <- map$position[members]
    n <- length(members)
    if (unit == "markers") {
      # The first window reaching the end is the last; with a step longer
      # than the window, none may reach it, and none starts past the end.
      count <- min(if (n <= window) 1 else ceiling((n - window) / step) + 1,
                   (n - 1) %/% step + 1)
      first <- 1 + (seq_len(count) - 1) * step
      last <- pmin(first + window - 1, n)
      # Windows of marker ranks, not of positions: a window ending between
      # two markers at one position must not take in both.
      indices <- Map(function(a, b) sort(members[a:b]), first, last)
      start <- p[first]
      end <- p[last]
    } else {
      count <- floor((p[n] - p[1L]) / step) + 1
      start <- p[1L] + (seq_len(count) - 1) * step
      end <- start + window - 1
      first <- findInterval(start, p, left.open = TRUE) + 1L
      last <- findInterval(end, p)
      held <- first <= last
      start <- start[held]
      end <- end[held]
      indices <- Map(function(a, b) sort(members[a:b]), first[held], last[held])
    }
    list(table = data.frame(chromosome = rep(label, length(start)), start = start,
                            end = end, stringsAsFactors = FALSE),
         indices = indices)
  }, map$by_chromosome, map$label)
  regions <- do.call(rbind, lapply(unname(pieces), `[[`, "table"))
  rownames(regions) <- NULL
  list(regions = table_regions(regions),
       indices = unlist(lapply(unname(pieces), `[[`, "indices"), recursive = FALSE))
}

# The regions of one scan and the markers of each.
scan_plan <- function(markers, regions, window, step, unit) {
  map <- marker_map(markers)
  if (is.null(regions)) {
    if (is.null(window))
      fail("give 'regions' (a table or a BED file) or 'window' (with 'step' ",
           "and 'unit') for sliding windows")
    unit <- choice(unit, c("markers", "bp"), "unit")
    window <- check_count(window, "window")
    step <- check_count(if (is.null(step)) window else step, "step")
    if (!length(map$by_chromosome)) fail("the fileset has no markers")
    plan <- window_regions(map, window, step, unit)
  } else {
    if (!is.null(window) || !is.null(step))
      fail("'window' and 'step' cut sliding windows; they do not go with 'regions' ",
           "(give one or the other)")
    regions <- if (is.character(regions) && length(regions) == 1L)
      bed_regions(regions) else table_regions(regions)
    plan <- list(regions = regions,
                 indices = markers_in(map, regions$chromosome, regions$start,
                                      regions$end))
  }
  plan$regions$markers <- lengths(plan$indices)
  standard <- c("chromosome", "start", "end", "name", "markers")
  plan$regions <- plan$regions[c(standard, setdiff(names(plan$regions), standard))]
  plan
}
