# Kernels straight from a fileset: the data layer reads the packed .bed in
# blocks, and must give the bits of genotypes() followed by the kernel of
# that matrix, for every kernel, policy, selection and thread count.

bundled <- sub("\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                         package = "talvo"))
quietly <- function(expr) suppressMessages(suppressWarnings(expr))

test_that("every kernel and policy from the fileset equals genotypes() and the matrix kernel", {
  fileset <- read_plink(bundled)
  kernels <- list(ibs = ibs_kernel, weighted = weighted_ibs_kernel,
                  interaction = interaction_kernel)
  selections <- list(list(), list(individuals = c(90, 3, 1, 2, 180), markers = 600:2),
                     list(individuals = fileset$individuals$family == "YRI", count = "minor"))
  for (name in names(kernels)) for (missing in c("mean", "drop", "pairwise"))
    for (selection in selections) for (threads in c(1L, 3L)) {
      kernel <- kernels[[name]]
      chosen <- selection[intersect(names(selection), c("individuals", "markers", "count"))]
      G <- do.call(genotypes, c(list(fileset), chosen))
      args <- c(list(fileset, missing = missing, threads = threads), chosen)
      if (name == "weighted") args$underivable <- "leave_out"
      expected <- quietly(if (name == "weighted")
        kernel(G, missing = missing, underivable = "leave_out") else kernel(G, missing = missing))
      expect_identical(quietly(do.call(kernel, args)), expected,
                       info = paste(name, missing, threads, paste(names(chosen), collapse = ",")))
    }
})

test_that("supplied weights and markers by id or region from the fileset", {
  fileset <- read_plink(bundled)
  region <- list(chromosome = "chr22", start = fileset$markers$position[50],
                 end = fileset$markers$position[120])
  G <- genotypes(fileset, markers = region)
  w <- seq(1, 2, length.out = ncol(G))
  expect_identical(weighted_ibs_kernel(fileset, w, markers = region, missing = "pairwise"),
                   weighted_ibs_kernel(G, w, missing = "pairwise"))
  ids <- fileset$markers$id[c(7, 3, 400)]
  expect_identical(quietly(ibs_kernel(fileset, markers = ids, missing = "mean")),
                   quietly(ibs_kernel(genotypes(fileset, markers = ids), missing = "mean")))
  expect_error(weighted_ibs_kernel(fileset, c(1, 2), markers = 1:3),
               "'weights' has 2 values but the selection has 3 markers")
})

test_that("what goes with a fileset and what with a matrix", {
  fileset <- read_plink(bundled)
  expect_error(ibs_kernel(fileset),
               "the genotypes chosen have 1384 missing calls at 239 markers .*Choose missing = \"pairwise\"",
               class = "talvo_value_error")
  expect_warning(ibs_kernel(fileset, markers = 1:20, missing = "drop"),
                 "the fileset has 26 missing calls at 8 markers .*: they were left out .*, 12 markers kept",
                 class = "talvo_missing_calls")
  expect_error(ibs_kernel(matrix(0L, 2, 2), individuals = 1),
               "'individuals', 'markers' and 'count' choose genotypes from a fileset")
  expect_error(ibs_kernel(fileset, threads = 1.5), "'threads' must be one whole number")
})

test_that("Ctrl-C stops a kernel from a fileset within a second, as R's own interrupt", {
  skip_if_not(file.exists("/proc/self/stat"), "needs /proc to see the child's CPU time")
  # 4000 individuals x 120 000 markers: some 5 s of work on one thread
  folder <- tempfile("interrupt")
  dir.create(folder)
  prefix <- file.path(folder, "big")
  n <- 4000L
  m <- 120000L
  writeLines(sprintf("f i%d 0 0 1 -9", seq_len(n)), paste0(prefix, ".fam"))
  writeLines(sprintf("1 m%d 0 %d A C", seq_len(m), seq_len(m)), paste0(prefix, ".bim"))
  con <- file(paste0(prefix, ".bed"), "wb")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), con)
  writeBin(rep(as.raw(c(0x1b, 0xe4, 0x6c, 0x93, 0xb1)), length.out = n / 4 * m), con)
  close(con)
  ready <- file.path(folder, "ready")
  done <- file.path(folder, "done")
  script <- file.path(folder, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(talvo))",
    sprintf("fileset <- read_plink('%s')", prefix),
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", ready),
    "outcome <- tryCatch({ ibs_kernel(fileset, missing = 'pairwise'); 'finished' },",
    "                    interrupt = function(e) paste(class(e), collapse = ' '))",
    "stopped <- proc.time()[['elapsed']]",
    sprintf("writeLines(c(outcome, format(stopped)), '%s')", done)), script)
  libraries <- paste(c(dirname(system.file(package = "talvo")), .libPaths()), collapse = ":")
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), wait = FALSE,
          env = paste0("R_LIBS=", libraries))
  wait_for <- function(path, seconds) {
    limit <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < limit) Sys.sleep(0.01)
    file.exists(path)
  }
  if (!wait_for(ready, 60)) return(testthat::fail("the child R process did not start"))
  pid <- as.integer(readLines(ready))
  # Into the kernel's own work: the child has spent 0.3 s more on the CPU
  # (its R code before the call takes milliseconds).
  cpu <- function() sum(as.numeric(strsplit(readLines(sprintf("/proc/%d/stat", pid)), " ")[[1]][14:15]))
  start <- cpu()
  while (cpu() - start < 30 && !file.exists(done)) Sys.sleep(0.01)
  expect_false(file.exists(done))
  tools::pskill(pid, tools::SIGINT)
  sent <- Sys.time()
  if (!wait_for(done, 30)) return(testthat::fail("the interrupted R process did not finish"))
  expect_lt(as.numeric(Sys.time() - sent, units = "secs"), 2)
  expect_identical(readLines(done)[1L], "talvo_interrupted interrupt condition")
})

test_that("talvo works in an R that attached none of its default packages", {
  # docs/usage-r.md offers Rscript --default-packages=NULL for short scripts:
  # the package must name stats, utils and methods functions itself.
  folder <- tempfile("bare")
  dir.create(folder)
  script <- file.path(folder, "bare.R")
  out <- file.path(folder, "out.rds")
  writeLines(c(
    "library(talvo)",
    sprintf("f <- read_plink('%s')", bundled),
    "K <- ibs_kernel(f, missing = 'pairwise', threads = 2)",
    "W <- suppressMessages(weighted_ibs_kernel(genotypes(f), missing = 'mean'))",
    "s <- scan_regions(f, window = 200, kernel = 'interaction', missing = 'drop',",
    "                  on_error = 'record', FUN = function(K, region) sum(K))",
    sprintf("saveRDS(list(K = K, W = W, table = as.data.frame(s), search = search()), '%s')", out)),
    script)
  libraries <- paste(c(dirname(system.file(package = "talvo")), .libPaths()), collapse = ":")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--default-packages=NULL", shQuote(script)),
                    env = paste0("R_LIBS=", libraries), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  got <- readRDS(out)
  expect_false("package:stats" %in% got$search)
  fileset <- read_plink(bundled)
  expect_identical(got$K, ibs_kernel(fileset, missing = "pairwise"))
  expect_identical(got$W, quietly(weighted_ibs_kernel(genotypes(fileset), missing = "mean")))
  here <- scan_regions(fileset, window = 200, kernel = "interaction", missing = "drop",
                       on_error = "record", FUN = function(K, region) sum(K))
  expect_identical(got$table, as.data.frame(here))
})
