# The shared table of cases (tests/data/cases), every case, through the
# package's own functions: the same rules and messages as the data layer's
# C++ tests and the Python package's.

# A typed value of a regions case: i:100, d:1.5, s:text, NA.
typed_value <- function(field) {
  if (field == "NA") return(NA)
  value <- substring(field, 3L)
  switch(substr(field, 1L, 2L),
         "i:" = { x <- as.numeric(value); if (abs(x) <= .Machine$integer.max) as.integer(x) else x },
         "d:" = as.numeric(value),
         "s:" = case_text(value),
         stop("unknown typed value ", field))
}

zero_based <- function(indices) {
  if (length(indices)) paste(indices - 1L, collapse = " ") else "-"
}

# "CHROMOSOME:START-END NAME MARKERS" of each region (NAME left out for
# windows), the markers 0-based and comma-separated.
regions_text <- function(plan, names = TRUE) {
  r <- plan$regions
  span <- sprintf("%s:%s-%s", r$chromosome, format(r$start, scientific = FALSE, trim = TRUE),
                  format(r$end, scientific = FALSE, trim = TRUE))
  markers <- vapply(plan$indices, function(k)
    if (length(k)) paste(k - 1L, collapse = ",") else "-", "")
  paste(if (names) paste(span, r$name, markers) else paste(span, markers), collapse = " ; ")
}

# The expected regions text with its positions as R holds them (an end
# beyond 2^53 arrives as the double nearest to it).
expected_regions <- function(outcome) {
  # Only each region's first span: the name after it is text, as given.
  regions <- strsplit(outcome, " ; ", fixed = TRUE)[[1]]
  regions <- vapply(regions, function(region) {
    first <- regexpr(":(-?[0-9]+)-(-?[0-9]+) ", region)
    if (first > 0) regmatches(region, first) <- vapply(regmatches(region, first), function(span) {
      ends <- as.numeric(strsplit(sub("^:(-?[0-9]+)-(-?[0-9]+) $", "\\1 \\2", span), " ")[[1]])
      paste0(":", format(ends[1], scientific = FALSE), "-", format(ends[2], scientific = FALSE), " ")
    }, "")
    region
  }, "", USE.NAMES = FALSE)
  case_text(paste(regions, collapse = " ; "))
}

test_that("chromosome keys: every spelling", {
  for (case in read_cases("chromosome_keys.txt"))
    expect_identical(talvo:::chromosome_key(case_text(case$inputs[1])), case$outcome,
                     label = case$where)
})

test_that("region tables: types, bounds, names, reasons and refusals", {
  cases <- read_cases("regions.txt")
  fileset <- read_plink(markers_fileset(cases[[1]]$directives$markers))
  for (case in cases) {
    fields <- case$inputs
    table <- list(chromosome = typed_value(fields[1]), start = typed_value(fields[2]),
                  end = typed_value(fields[3]))
    if (fields[4] != "-") table$name <- typed_value(fields[4])
    plan <- run_case(case, talvo:::scan_plan(fileset, table, NULL, NULL, "markers"))
    if (is.null(plan)) next
    wanted <- strsplit(case$outcome, " | ", fixed = TRUE)[[1L]]
    expect_identical(zero_based(plan$indices[[1L]]), wanted[1L], label = case$where)
    expect_identical(plan$regions$name, case_text(wanted[2L]), label = case$where)
    if (length(wanted) > 2L)
      expect(grepl(wanted[3L], plan$reasons[[1L]], fixed = TRUE),
             paste0(case$where, ": the reason is ", plan$reasons[[1L]]))
    else expect_true(is.na(plan$reasons[[1L]]), label = case$where)
  }
})

test_that("BED files: edge lines, half-open bounds, every compression, refusals", {
  cases <- read_cases("bed_files.txt")
  fileset <- read_plink(markers_fileset(cases[[1]]$directives$markers))
  writers <- list(plain = file, gzip = gzfile, bzip2 = bzfile, xz = xzfile)
  for (case in cases) for (compression in case$directives$compressions) {
    path <- tempfile(fileext = ".bed")
    con <- writers[[compression]](path, "wb")
    writeBin(case_bytes(case$inputs[1]), con)
    close(con)
    case$where <- paste0(case$where, " (", compression, ")")
    plan <- run_case(case, talvo:::scan_plan(fileset, path, NULL, NULL, "markers"))
    if (!is.null(plan))
      expect_identical(regions_text(plan), expected_regions(case$outcome), label = case$where)
  }
})

test_that("windows by markers and by base pairs, and their refusals", {
  cases <- read_cases("windows.txt")
  fileset <- read_plink(markers_fileset(cases[[1]]$directives$markers))
  for (case in cases) {
    words <- strsplit(case$inputs[1], " ", fixed = TRUE)[[1L]]
    step <- if (words[3] == "-") NULL else as.numeric(words[3])
    plan <- run_case(case, talvo:::scan_plan(fileset, NULL, as.numeric(words[2]), step,
                                             words[1]))
    if (!is.null(plan))
      expect_identical(regions_text(plan, names = FALSE), case$outcome, label = case$where)
  }
})

test_that("missing calls: mean fill with real ties, drop, the error's advice, codes", {
  for (case in read_cases("missing_calls.txt")) {
    G <- case_codes(case$inputs[1])
    policy <- if (case$operation == "codes") "error" else case$operation
    prepared <- run_case(case, suppressMessages(suppressWarnings(
      talvo:::prepare_genotypes(G, policy, "genotype"))))
    if (is.null(prepared)) next
    expect_identical(paste0(codes_text(prepared$codes), " | used ",
                            paste(prepared$used - 1L, collapse = " ")),
                     case$outcome, label = case$where)
  }
})

test_that("weights: supplied ones checked, derived ones refused or left out", {
  for (case in read_cases("weights.txt")) {
    G <- case_codes(case$inputs[1])
    result <- if (case$operation == "supplied")
      run_case(case, weighted_ibs_kernel(G, as.numeric(strsplit(case$inputs[2], " ")[[1]]),
                                         codes = "any"))
    else run_case(case, weighted_ibs_kernel(G, codes = "any", underivable = case$inputs[2]))
    if (is.null(result)) next
    used <- setdiff(seq_len(ncol(G)), result$left_out)
    expect_length(result$weights, length(used))
    expect_identical(if (case$operation == "supplied") "ok" else
                       paste("used", paste(used - 1L, collapse = " ")),
                     case$outcome, label = case$where)
  }
})

test_that("filesets good and damaged: counts, or the file, line and fault", {
  # auto: the header and a zero byte row per marker for the lines written
  lines_of <- function(bytes) {
    rows <- split(bytes, cumsum(bytes == as.raw(0x0a)))
    sum(vapply(rows, function(r) any(!(r %in% charToRaw(" \t\r\n"))), NA))
  }
  for (case in read_cases("filesets.txt")) {
    folder <- tempfile("fileset")
    dir.create(folder)
    prefix <- file.path(normalizePath(folder), "set")
    fields <- case$inputs
    fam <- case_bytes(fields[1])
    bim <- case_bytes(fields[2])
    if (fields[1] != "absent") writeBin(fam, paste0(prefix, ".fam"))
    if (fields[2] != "absent") writeBin(bim, paste0(prefix, ".bim"))
    if (fields[3] == "auto") {
      row <- (lines_of(fam) + 3L) %/% 4L
      writeBin(as.raw(c(0x6c, 0x1b, 0x01, rep(0, row * lines_of(bim)))), paste0(prefix, ".bed"))
    } else if (startsWith(fields[3], "hex:")) {
      hex <- substring(fields[3], 5L)
      at <- seq_len(nchar(hex) %/% 2L) * 2L
      writeBin(if (length(at)) as.raw(strtoi(substring(hex, at - 1L, at), 16L)) else raw(0),
               paste0(prefix, ".bed"))
    }
    handle <- run_case(case, read_plink(prefix), prefix)
    if (!is.null(handle))
      expect_identical(sprintf("ok %d %d", nrow(handle$individuals), nrow(handle$markers)),
                       case$outcome, label = case$where)
  }
})
