# How scans find their regions: what R adds to the data layer's rules (which
# are run case by case in test-cases.R): the caller's further columns, the
# arguments that choose tables, BED files or windows, and R's own types.

plan_of <- function(handle, ...) talvo:::scan_plan(handle, ...)

test_that("table regions keep the caller's columns, names and R's types", {
  handle <- read_plink(markers_fileset(c("1:100", "1:200", "1:300", "23:150")))
  p <- plan_of(handle, regions = data.frame(
    chromosome = factor(c("chr1", "1", "X", "7", "01")), start = c(100, 101, 1, 1, 300),
    end = c(200L, 299L, 1000000000L, 10L, 300L), name = c("GENE1", NA, "onX", "", NA),
    gene_id = 1:5), window = NULL, step = NULL, unit = "markers")
  expect_identical(p$indices, list(1:2, 2L, 4L, integer(0), 3L))
  expect_identical(p$regions$name, c("GENE1", "1:101-299", "onX", "7:1-10", "01:300-300"))
  expect_identical(names(p$regions), c("chromosome", "start", "end", "name", "markers", "gene_id"))
  expect_identical(p$regions$markers, c(2L, 1L, 1L, 0L, 1L))
  expect_identical(p$regions$start, c(100L, 101L, 1L, 1L, 300L))
  expect_identical(p$reasons[[4L]], "the fileset has no chromosome '7' (it has '1', '23')")
  # a list of columns is a table too; step = NULL is the window
  expect_identical(plan_of(handle, regions = list(chromosome = 1, start = 1, end = 150),
                           window = NULL, step = NULL, unit = "markers")$indices, list(1L))
  expect_identical(plan_of(handle, NULL, 2, NULL, "markers"), plan_of(handle, NULL, 2, 2, "markers"))
})

test_that("malformed regions and window arguments are refused, saying where", {
  handle <- read_plink(markers_fileset(c("1:100", "1:200")))
  bed <- function(...) {
    path <- tempfile(fileext = ".bed")
    writeLines(c(...), path)
    path
  }
  refused <- list(
    list(list(regions = NULL, window = NULL), "give 'regions'.*or 'window'"),
    list(list(regions = data.frame(chromosome = 1, start = 1, end = 2), window = 5),
         "'window' and 'step' cut sliding windows; they do not go with 'regions'"),
    list(list(regions = data.frame(chromosome = 1, start = 1, end = 2), step = 5),
         "'window' and 'step' cut sliding windows; they do not go with 'regions'"),
    list(list(window = 0), "'window' must be a whole number of at least 1, not 0"),
    list(list(window = "5"), "'window' must be one whole number of at least 1, not \"5\""),
    list(list(window = 2, step = 1.5), "'step' must be a whole number of at least 1, not 1.5"),
    list(list(window = 2, unit = "kb"), "'unit' must be \"markers\" or \"bp\", not \"kb\""),
    list(list(regions = 42), "'regions' must be a table .* or the path of a BED file"),
    list(list(regions = data.frame(chrom = 1, start = 1, end = 2)),
         "needs the columns chromosome, start and end.*no chromosome \\(its columns: chrom, start, end\\)"),
    list(list(regions = data.frame(chromosome = 1, start = c(1, NA), end = 5)),
         "'regions' row 2: the start is missing"),
    list(list(regions = data.frame(chromosome = 1, start = c(1, 9), end = c(5, 8))),
         "'regions' row 2: end 8 is before start 9"),
    list(list(regions = data.frame(chromosome = 1, start = 1, end = 2)[0, ]), "no rows"),
    list(list(regions = data.frame(chromosome = 1, start = I(list(1)), end = 2)),
         "'regions' column start must hold numbers or text, not"),
    list(list(regions = "/nonexistent/genes.bed"), "names a BED file, but there is no file"),
    list(list(regions = bed("chr1\t10\t20", "chr1\t30")), "line 2: a BED line needs at least"),
    list(list(regions = bed("chr1\t50\t50")), "line 1: end 50 is not after start 50"))
  for (case in refused) {
    args <- modifyList(list(handle = handle, regions = NULL, window = NULL, step = NULL,
                            unit = "markers"), case[[1]], keep.null = TRUE)
    if (is.null(case[[1]]$step) && !is.null(args$window)) args$step <- args$window
    expect_error(do.call(talvo:::scan_plan, args), case[[2]], info = case[[2]],
                 class = "talvo_error")
  }
})
