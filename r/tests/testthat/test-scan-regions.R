# How scans find their regions: tables, BED files and sliding windows, on
# small marker tables whose windows can be counted by hand.

bim <- function(position, chromosome = "1") {
  data.frame(chromosome = as.character(chromosome), id = paste0("m", seq_along(position)),
             cM = 0, position = as.integer(position), A1 = "A", A2 = "G",
             stringsAsFactors = FALSE)
}
plan_of <- function(markers, ...) talvo:::scan_plan(markers, ...)
windows <- function(markers, window, step = window, unit = "markers")
  plan_of(markers, regions = NULL, window = window, step = step, unit = unit)

test_that("marker windows start every step markers and stop at the first reaching the end", {
  cases <- list(
    # n markers, window, step, expected first and last ranks of each window
    list(n = 7, window = 3, step = 2, first = c(1, 3, 5), last = c(3, 5, 7)),
    list(n = 8, window = 3, step = 2, first = c(1, 3, 5, 7), last = c(3, 5, 7, 8)),
    list(n = 3, window = 3, step = 1, first = 1, last = 3),
    list(n = 4, window = 3, step = 3, first = c(1, 4), last = c(3, 4)),
    list(n = 2, window = 3, step = 1, first = 1, last = 2),
    list(n = 9, window = 2, step = 4, first = c(1, 5, 9), last = c(2, 6, 9)),
    # A step longer than the window: no window starts past the last marker.
    list(n = 10, window = 2, step = 5, first = c(1, 6), last = c(2, 7)))
  for (case in cases) {
    p <- windows(bim(10 * seq_len(case$n)), case$window, case$step)
    label <- sprintf("n = %d, window = %d, step = %d", case$n, case$window, case$step)
    expect_equal(p$regions$start, 10L * case$first, info = label)
    expect_equal(p$regions$end, 10L * case$last, info = label)
    expect_equal(p$regions$markers, case$last - case$first + 1, info = label)
    expect_equal(p$indices, Map(seq, case$first, case$last), info = label)
  }
  # step = NULL, as Python's step=None: windows one after another.
  expect_identical(windows(bim(10 * 1:7), 3, NULL), windows(bim(10 * 1:7), 3, 3))
})

test_that("marker windows count markers in position order, per chromosome, ties split by rank", {
  # Unsorted positions, two chromosomes interleaved, two markers at 20 on "1".
  markers <- bim(c(30, 20, 500, 10, 20, 400), c("1", "1", "2", "1", "1", "2"))
  p <- windows(markers, 2)
  expect_equal(p$regions$chromosome, c("1", "1", "2"))
  expect_equal(p$regions$name, c("1:10-20", "1:20-30", "2:400-500"))
  # Ranks on chromosome 1: 4 (10), 2 (20), 5 (20), 1 (30); indices in file order.
  expect_equal(p$indices, list(c(2L, 4L), c(1L, 5L), c(3L, 6L)))
  expect_equal(p$regions$markers, c(2L, 2L, 2L))
})

test_that("base-pair windows run from the first marker, bounds inclusive, empty ones left out", {
  p <- windows(bim(c(100, 199, 200, 450, 1000)), 100, unit = "bp")
  expect_equal(p$regions$start, c(100L, 200L, 400L, 1000L))
  expect_equal(p$regions$end, c(199L, 299L, 499L, 1099L))
  expect_equal(p$indices, list(1:2, 3L, 4L, 5L))
  overlapping <- windows(bim(c(100, 160, 220)), 100, step = 50, unit = "bp")
  expect_equal(overlapping$regions$start, c(100L, 150L, 200L))
  expect_equal(overlapping$indices, list(1:2, 2:3, 3L))
})

test_that("table regions are 1-based inclusive, named, and match PLINK's chromosome names", {
  markers <- bim(c(100, 200, 300, 150), c("1", "1", "1", "23"))
  p <- plan_of(markers, regions = data.frame(
    chromosome = c("chr1", "1", "X", "7", "01"), start = c(100, 101, 1, 1, 300),
    end = c(200, 299, 1e9, 10, 300), name = c("GENE1", NA, "onX", "", NA),
    gene_id = 1:5), window = NULL, step = NULL, unit = "markers")
  expect_equal(p$indices, list(1:2, 2L, 4L, integer(0), 3L))
  expect_equal(p$regions$name, c("GENE1", "1:101-299", "onX", "7:1-10", "01:300-300"))
  expect_equal(names(p$regions), c("chromosome", "start", "end", "name", "markers", "gene_id"))
  expect_equal(p$regions$markers, c(2L, 1L, 1L, 0L, 1L))
})

test_that("BED files are 0-based half-open, with headers, names and compression", {
  path <- tempfile(fileext = ".bed.gz")
  con <- gzfile(path, "w")
  writeLines(c("track name=genes", "# a comment", "browser position chr1:1-1000",
               "chr1\t99\t200\tGENE1\t0\t+", "", "chr1\t100\t300\t.",
               "chr23\t0\t150"), con)
  close(con)
  p <- plan_of(bim(c(100, 200, 300, 150), c("1", "1", "1", "23")), regions = path,
               window = NULL, step = NULL, unit = "markers")
  expect_equal(p$regions$start, c(100L, 101L, 1L))
  expect_equal(p$regions$end, c(200L, 300L, 150L))
  expect_equal(p$regions$name, c("GENE1", "chr1:101-300", "chr23:1-150"))
  expect_equal(p$indices, list(1:2, 2:3, 4L))
  # Each line split at its tabs if it has any, else at runs of spaces: a name
  # may hold a space where other lines are space-separated.
  path <- tempfile(fileext = ".bed")
  writeLines(c("chr1\t99\t200\tGENE 1", "  chr1  100 300 GENE2"), path)
  p <- plan_of(bim(c(100, 200, 300)), regions = path, window = NULL, step = NULL,
               unit = "markers")
  expect_equal(p$regions$name, c("GENE 1", "GENE2"))
  expect_equal(p$indices, list(1:2, 2:3))
})

test_that("malformed regions and window arguments are refused, saying where", {
  markers <- bim(c(100, 200))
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
    list(list(window = 0), "'window' must be one whole number of at least 1, not 0"),
    list(list(window = 2, step = 1.5), "'step' must be one whole number"),
    list(list(window = 2, unit = "kb"), "'unit' must be \"markers\" or \"bp\", not \"kb\""),
    list(list(regions = data.frame(chrom = 1, start = 1, end = 2)),
         "needs the columns chromosome, start and end.*no chromosome \\(its columns: chrom, start, end\\)"),
    list(list(regions = data.frame(chromosome = 1, start = c(1, NA), end = 5)),
         "start must be whole numbers.*row 2 has NA"),
    list(list(regions = data.frame(chromosome = 1, start = c(1, 9), end = c(5, 8))),
         "row 2 ends \\(8\\) before it starts \\(9\\)"),
    list(list(regions = data.frame(chromosome = 1, start = 1, end = 2)[0, ]), "no rows"),
    list(list(regions = "/nonexistent/genes.bed"), "names a BED file, but there is no file"),
    list(list(regions = bed("chr1\t10\t20", "chr1\t30")), "line 2: a BED line needs at least"),
    list(list(regions = bed("track x", "chr1\t1e3\t2000")),
         "line 2: the start \\(column 2\\) must be a whole number of at least 0, not \"1e3\""),
    list(list(regions = bed("chr1\t50\t50")), "line 1: end 50 is not after start 50"))
  for (case in refused) {
    args <- modifyList(list(markers = markers, regions = NULL, window = NULL,
                            step = NULL, unit = "markers"), case[[1]], keep.null = TRUE)
    if (is.null(case[[1]]$step) && !is.null(args$window)) args$step <- args$window
    expect_error(do.call(talvo:::scan_plan, args), case[[2]], info = case[[2]])
  }
})
