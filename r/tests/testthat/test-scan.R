# Scans of the bundled HapMap fileset (180 individuals, 603 markers of
# chromosome 22, 1.3% missing calls): kernels, FUN, errors, progress, and the
# same bits from multisession workers as from this session.

bundled <- sub("\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
# Mean kernel value over pairs: a statistic whose bits show any difference.
pair_mean <- function(K, region) mean(K[upper.tri(K)])

test_that("each kernel choice hands FUN the kernel of the region's markers", {
  handle <- read_plink(bundled)
  regions <- data.frame(chromosome = "22", start = c(15516658, 16000000),
                        end = c(15700000, 16050000), name = c("first", "second"))
  # A kernel function gets the genotypes with missing calls filled as
  # missing = "mean" fills them: floor((2s + c) / (2c)) of the s summed codes
  # of the c called individuals.
  own_kernel <- function(G) {
    stopifnot(!anyNA(G))
    tcrossprod(G)
  }
  mean_filled <- function(G) {
    for (k in which(colSums(is.na(G)) > 0)) {
      s <- sum(G[, k], na.rm = TRUE)
      c <- sum(!is.na(G[, k]))
      G[is.na(G[, k]), k] <- as.integer(floor((2 * s + c) / (2 * c)))
    }
    G
  }
  expected <- list(
    ibs = function(G) ibs_kernel(G, missing = "mean"),
    weighted_ibs = function(G) weighted_ibs_kernel(G, missing = "mean")$kernel,
    interaction = function(G) interaction_kernel(G, missing = "mean"))
  for (kind in c(names(expected), "function")) {
    kernel <- if (kind == "function") own_kernel else kind
    seen <- scan_regions(handle, regions, kernel = kernel, missing = "mean",
                         FUN = function(K, region, extra) list(K = K, region = region,
                                                                extra = extra),
                         extra = "passed on")
    expect_equal(names(seen), c("first", "second"))
    for (i in 1:2) {
      at <- with(handle$markers, which(position >= regions$start[i] &
                                         position <= regions$end[i]))
      G <- genotypes(handle, markers = at)
      want <- if (kind == "function")
        own_kernel(mean_filled(G)) else suppressMessages(expected[[kind]](G))
      expect_identical(seen[[i]]$K, want, info = kind)
      expect_equal(seen[[i]]$region[c("chromosome", "start", "end", "name", "markers")],
                   data.frame(chromosome = "22", start = as.integer(regions$start[i]),
                              end = as.integer(regions$end[i]), name = regions$name[i],
                              markers = length(at)), info = kind)
      expect_identical(seen[[i]]$extra, "passed on")
    }
    expect_identical(attr(seen, "regions")$markers, vapply(seen, function(s) s$region$markers, 1L, USE.NAMES = FALSE))
  }
})

test_that("a scan tells its missing calls once, from every region, a shared marker once", {
  handle <- read_plink(bundled)
  # two overlapping regions and one without markers
  regions <- data.frame(chromosome = "22", start = c(15516658, 15600000, 5),
                        end = c(15700000, 15800000, 10))
  pos <- handle$markers$position
  covered <- which((pos >= 15516658 & pos <= 15700000) | (pos >= 15600000 & pos <= 15800000))
  per_marker <- colSums(is.na(genotypes(handle)))
  hit <- covered[per_marker[covered] > 0]
  expect_gt(length(hit), 1L)
  shared <- intersect(which(pos >= 15516658 & pos <= 15700000), which(pos >= 15600000 & pos <= 15800000))
  expect_true(any(per_marker[shared] > 0))  # a marker with missing calls in both regions
  for (kernel in list("ibs", function(G) tcrossprod(G))) {
    conditions <- list()
    got <- withCallingHandlers(
      scan_regions(handle, regions, kernel = kernel, missing = "mean", on_error = "record",
                   FUN = pair_mean),
      talvo_missing_calls = function(c) {
        conditions[[length(conditions) + 1L]] <<- c
        invokeRestart("muffleMessage")
      })
    expect_length(conditions, 1L)
    expect_s3_class(conditions[[1]], "message")
    expect_identical(conditions[[1]]$record,
                     list(policy = "mean", calls = sum(per_marker[hit]), markers = hit,
                          dropped = integer(0)))
    expect_match(conditions[[1]]$message, paste0(
      "missing calls handled with missing = \"mean\" in 2 of 3 regions: ",
      sum(per_marker[hit]), " calls at ", length(hit), " markers of the fileset"), fixed = TRUE)
  }
  expect_warning(scan_regions(handle, regions[1:2, ], missing = "drop", FUN = pair_mean),
                 class = "talvo_missing_calls")
  dropped <- tryCatch(scan_regions(handle, regions[1:2, ], missing = "drop", FUN = pair_mean),
                      talvo_missing_calls = function(c) c)
  expect_identical(dropped$record$dropped, hit)
  # nothing to tell: no condition
  expect_silent(scan_regions(handle, regions[3, ], on_error = "record", FUN = pair_mean))
})

test_that("count and missing reach the reader and the kernel", {
  handle <- read_plink(bundled)
  one <- data.frame(chromosome = 22, start = 1, end = 15700000)
  at <- which(handle$markers$position <= 15700000)
  got <- suppressWarnings(scan_regions(bundled, one, kernel = "weighted_ibs", missing = "drop",
                                       count = "minor", FUN = function(K, region) K),
                          classes = "talvo_missing_calls")[[1]]
  want <- suppressWarnings(weighted_ibs_kernel(genotypes(handle, markers = at, count = "minor"),
                                               missing = "drop"))$kernel
  expect_identical(got, want)
  expect_error(scan_regions(bundled, one, FUN = pair_mean),
               class = "talvo_region_error",
               regexp = "^region 22:1-15700000, 102 markers: .*missing")
  # refused before any region is read, not region by region
  expect_error(scan_regions(bundled, one, kernel = function(G) ibs_kernel(G), missing = "pairwise",
                            on_error = "record", FUN = pair_mean),
               class = "talvo_value_error",
               regexp = "a kernel function of one genotype matrix cannot take missing = \"pairwise\"")
})

test_that("a region's kernel matrix is refilled in place only where FUN kept no reference to it", {
  handle <- read_plink(bundled)
  scan <- function(FUN, kernel = "ibs")
    scan_regions(handle, window = 100, missing = "mean", kernel = kernel, FUN = FUN)
  regions <- attr(scan(function(K, region) NULL), "regions")
  expected <- lapply(seq_len(nrow(regions)), function(i) {
    at <- with(handle$markers, which(position >= regions$start[i] & position <= regions$end[i]))
    suppressMessages(ibs_kernel(genotypes(handle, markers = at), missing = "mean"))
  })
  # The ways a FUN keeps its kernel: each kept kernel must stay the one of
  # its own region while later regions are computed.
  kept <- list()
  keeping <- list(
    returned = function(K, region) K,
    in_a_list = function(K, region) list(K, region$name),
    stored_elsewhere = function(K, region) {
      kept[[region$name]] <<- K
      NULL
    },
    in_a_closure = function(K, region) function() K,
    in_its_frame = function(K, region) environment(),
    changed_copy = function(K, region) {
      K[1, 1] <- -1
      K
    })
  for (way in names(keeping)) {
    got <- unname(lapply(scan(keeping[[way]]), identity))
    got <- switch(way, in_a_list = lapply(got, `[[`, 1L),
                  stored_elsewhere = unname(kept),
                  in_a_closure = lapply(got, function(f) f()),
                  in_its_frame = lapply(got, function(e) get("K", e)),
                  got)
    want <- if (way == "changed_copy") lapply(expected, function(K) {
      K[1, 1] <- -1
      K
    }) else expected
    expect_identical(got, want, info = way)
  }
  # A FUN that keeps nothing sees one matrix throughout, for each kernel.
  skip_if_not(capabilities("profmem"), "R without memory profiling has no tracemem()")
  where <- function(K, region) {
    at <- tracemem(K)
    untracemem(K)
    at
  }
  for (kernel in c("ibs", "weighted_ibs", "interaction"))
    expect_length(unique(unlist(scan(where, kernel))), 1L)
  expect_length(unique(unlist(scan(function(K, region) {
    kept <<- K
    where(K, region)
  }))), nrow(regions))
})

test_that("individuals = leaves people out before the kernel and before the mean fill", {
  handle <- read_plink(bundled)
  yri <- handle$individuals$family == "YRI"
  one <- data.frame(chromosome = "22", start = 1, end = 15700000)
  at <- which(handle$markers$position <= 15700000)
  keep <- function(K, region) K
  by_id <- scan_regions(handle, one, missing = "mean", FUN = keep,
                        individuals = handle$individuals$id[yri])[[1]]
  G <- genotypes(handle, individuals = which(yri), markers = at)
  expect_identical(by_id, suppressMessages(ibs_kernel(G, missing = "mean")))
  # Filled from the 90 kept, not from all 180: the kernel is no part of the
  # kernel of everyone.
  everyone <- suppressMessages(ibs_kernel(genotypes(handle, markers = at), missing = "mean"))
  expect_false(identical(unname(by_id), unname(everyone[yri, yri])))
  for (chosen in list(yri, which(yri)))
    expect_identical(scan_regions(handle, one, missing = "mean", FUN = keep,
                                  individuals = chosen)[[1]], by_id)
  expect_error(scan_regions(handle, one, FUN = keep, individuals = c("NA06985", "nobody")),
               "'individuals' names 1 individual not in the fileset: 'nobody'")
  expect_error(scan_regions(handle, one, FUN = keep, individuals = rep(FALSE, 180)),
               "'individuals' keeps no individual")
})

test_that("an error names its region; on_error = \"record\" keeps it as that region's result", {
  regions <- data.frame(chromosome = c("22", "22", "7", "22", "22"),
                        start = c(15516658, 15600000, 1, 16000000, 16200000),
                        end = c(15600000, 15700000, 100, 16100000, 16300000),
                        name = c("a", "b", "c", "d", "e"))
  picky <- function(K, region) if (region$name == "d") stop("no d, please") else nrow(K)
  e <- tryCatch(scan_regions(bundled, regions, missing = "mean", FUN = picky),
                error = identity)
  expect_s3_class(e, "talvo_region_error")
  expect_equal(conditionMessage(e),
               "region c (7:1-100), 0 markers: the fileset has no chromosome '7' (it has '22')")
  expect_equal(e$region$name, "c")

  kept <- scan_regions(bundled, regions, missing = "mean", FUN = picky,
                       on_error = "record")
  expect_equal(kept[c("a", "b", "e")], list(a = 180L, b = 180L, e = 180L))
  expect_s3_class(kept$d, "talvo_region_error")
  expect_match(conditionMessage(kept$d), "^region d \\(22:16000000-16100000\\), \\d+ markers: no d, please$")
  expect_equal(conditionMessage(kept$d$parent), "no d, please")
  # The recorded error's call holds names, not the kernel.
  expect_lt(object.size(kept$d), 20000)
})

test_that("as.data.frame() gives the regions with a column of results and one of errors", {
  regions <- data.frame(chromosome = "22", start = c(15516658, 15600000, 16000000),
                        end = c(15600000, 15700000, 16100000), name = c("a", "b", "d"),
                        gene = c("x", "y", "z"))
  picky <- function(K, region) if (region$name == "d") stop("no d, please") else mean(K)
  Q <- scan_regions(bundled, regions, missing = "mean", FUN = picky, on_error = "record")
  expect_output(print(Q), "^Scan of 3 regions, 1 failed:")
  table <- as.data.frame(Q)
  expect_identical(table[names(attr(Q, "regions"))], attr(Q, "regions"))
  expect_identical(table$result, c(Q$a, Q$b, NA))
  expect_identical(table$error, c(NA, NA, "no d, please"))
  expect_named(as.data.frame(Q, column = "Q"), c(names(attr(Q, "regions")), "Q", "error"))
  # Results that are not one plain value each: a list column, NULL where
  # the region failed.
  span <- function(K, region) if (region$name == "d") stop("no d") else range(K)
  table <- as.data.frame(scan_regions(bundled, regions, missing = "mean", FUN = span,
                                      on_error = "record"))
  expect_true(is.list(table$result))
  expect_length(table$result[[1L]], 2L)
  expect_null(table$result[[3L]])
  expect_identical(table$error, c(NA, NA, "no d"))
  expect_error(as.data.frame(Q, column = "gene"), "already has a column \"gene\"")
  expect_error(as.data.frame(Q, column = "error"), "'column' cannot be \"error\"")
})

test_that("a worker refuses a fileset whose files are not those the scan was planned on", {
  folder <- tempfile("fileset")
  dir.create(folder)
  prefix <- file.path(folder, "set")
  for (ext in c(".bed", ".bim", ".fam")) file.copy(paste0(bundled, ext), paste0(prefix, ext))
  handle <- read_plink(prefix)
  # The same lines in another file, put in place by a rename.
  bim <- paste0(prefix, ".bim")
  writeLines(readLines(bim), paste0(bim, ".new"))
  file.rename(paste0(bim, ".new"), bim)
  e <- tryCatch(scan_regions(handle, window = 300, missing = "mean", FUN = pair_mean),
                error = identity)
  expect_s3_class(e, "talvo_region_error")
  expect_s3_class(e$parent, "talvo_changed")
  expect_match(conditionMessage(e), "set.bim", fixed = TRUE)
  # on_error = "record": the error of each region, and the scan goes on.
  kept <- scan_regions(handle, window = 300, missing = "mean", FUN = pair_mean,
                       on_error = "record")
  expect_length(kept, 3L)
  expect_true(all(vapply(kept, inherits, NA, "talvo_region_error")))
})

test_that("every region signals one step of progress", {
  steps <- character(0)
  withr_options <- options(progressr.enable = TRUE)
  on.exit(options(withr_options))
  withCallingHandlers(
    scan_regions(bundled, window = 100, missing = "mean", FUN = pair_mean),
    progression = function(p) if (identical(p$type, "update")) steps <<- c(steps, p$message))
  expect_equal(steps, attr(scan_regions(bundled, window = 100, missing = "mean",
                                        FUN = function(K, r) NULL), "regions")$name)
})

test_that("multisession workers give the same bits as this session, random draws included", {
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan))
  # FUN as users write it at top level: its environment is the global one,
  # where the phenotype lives, so the workers need that global sent along.
  assign(".talvo_test_y", rep(c(-1, 1), each = 90), envir = globalenv())
  on.exit(rm(".talvo_test_y", envir = globalenv()), add = TRUE)
  score <- eval(quote(function(K, region) list(
    score = drop(.talvo_test_y %*% K %*% .talvo_test_y), mean = mean(K[upper.tri(K)]),
    draw = stats::runif(2), pid = Sys.getpid())), globalenv())
  scan <- function() {
    set.seed(7)
    r <- scan_regions(bundled, window = 50, step = 25, kernel = "weighted_ibs",
                      missing = "mean", FUN = score)
    list(values = lapply(r, `[`, c("score", "mean", "draw")), pids = vapply(r, `[[`, 1, "pid"),
         regions = attr(r, "regions"), after = stats::runif(1))
  }
  here <- scan()
  future::plan(future::multisession, workers = 2)
  there <- scan()
  expect_identical(there$values, here$values)
  expect_identical(there$regions, here$regions)
  expect_identical(there$after, here$after)
  expect_equal(length(here$values), 24L)
  expect_true(all(here$pids == Sys.getpid()))
  expect_length(unique(there$pids), 2L)
  expect_false(any(there$pids == Sys.getpid()))
  # The first failing region in region order is reported, whichever chunk
  # and worker met a failure first.
  failing <- function(K, region) if (region$start %in% c(15624600, 16413199)) stop("bad") else 1
  e <- tryCatch(scan_regions(bundled, window = 50, step = 25, missing = "mean",
                             FUN = failing), error = identity)
  expect_match(conditionMessage(e), "^region 22:15624600-15681217, 50 markers: bad$")
  # Draws differ between regions: each region has a stream of its own.
  expect_length(unique(vapply(here$values, function(v) v$draw[1], 1)), 24L)
})
