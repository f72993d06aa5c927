# Scans whose workers die or are interrupted. Each fault comes at a point the
# test chooses: FUN ends its own worker process (or interrupts this session)
# when it meets the chosen region, never after a delay. Results are checked,
# bit for bit, against an undisturbed scan in this session.

bundled <- sub("\\.bed$", "", system.file("extdata", "hapmap-ceu-yri-chr22.bed",
                                          package = "talvo"))
main <- Sys.getpid()

# The region statistic, with a random draw to show each region's stream; at
# the region named `victim`, the worker (never this session) ends itself, or
# only the first time if `once` names a file that does not exist yet.
ending <- function(K, region, main, victim, once = NULL, fail = "") {
  if (region$name == victim && Sys.getpid() != main &&
      (is.null(once) || !file.exists(once))) {
    if (!is.null(once)) file.create(once)
    unlink(tempdir(), recursive = TRUE)   # what the process would leave behind
    tools::pskill(Sys.getpid(), tools::SIGKILL)
  }
  if (region$name == fail) stop("FUN fails here")
  list(mean = mean(K[upper.tri(K)]), draw = stats::runif(1))
}

scan <- function(victim = "", ...) {
  set.seed(5)
  scan_regions(bundled, window = 30, step = 20, missing = "mean", FUN = ending,
               main = main, victim = victim, ...)
}

# The scan's "talvo_worker_lost" messages, muffled.
losses <- function(expr) {
  said <- character(0)
  value <- withCallingHandlers(expr, talvo_worker_lost = function(m) {
    said <<- c(said, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, said = said)
}

undisturbed <- local({
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan))
  scan()
})
region_names <- attr(undisturbed, "regions")$name
k <- 17L   # in the second half of the scan's 30 regions

test_that("a worker that dies loses no finished region, and the region that ends it gets its own error", {
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan))
  got <- losses(scan(victim = region_names[k], on_error = "record"))
  expect_identical(unclass(got$value)[-k], unclass(undisturbed)[-k])
  expect_identical(attr(got$value, "regions"), attr(undisturbed, "regions"))
  e <- got$value[[k]]
  expect_s3_class(e, "talvo_region_error")
  expect_s3_class(e$parent, "talvo_worker_died")
  expect_match(conditionMessage(e), paste0(
    "^region ", region_names[k], ", 30 markers: the R process running it ended, twice, ",
    "the second time with this region alone, so the region itself ends it .*",
    "cluster RichSOCKnode"))
  table <- as.data.frame(got$value)
  expect_match(table$error[k], "^the R process running it ended, twice")
  expect_true(all(is.na(table$error[-k])))
  # First its chunk is lost and run again in smaller chunks, at last the
  # region alone, until it has ended a worker twice.
  expect_gte(length(got$said), 2L)
  expect_match(got$said[1L], paste0("^talvo: lost the worker running regions .* \\(\\d+\\) ",
                                    "\\(.*RichSOCKnode.*\\); the plan's workers were ",
                                    "started again; \\d+ regions run again in \\d+ chunks"))
  expect_match(got$said[length(got$said)], paste0(
    "lost the worker running region ", region_names[k], " .*no region run again; ",
    region_names[k], " lost its worker twice and fails with that error\\.\\s*$"))
  # The next scan on the same plan runs on working workers.
  expect_identical(scan(), undisturbed)
})

test_that("a region whose worker died once runs again; with on_error = \"stop\" the error is the region's that ends its worker", {
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan))
  once <- tempfile()
  got <- losses(scan(victim = region_names[k], once = once))
  expect_true(file.exists(once))
  expect_identical(got$value, undisturbed)
  expect_length(got$said, 1L)
  # A later region's failure is not the first in region order.
  e <- tryCatch(losses(scan(victim = region_names[k], fail = region_names[k + 5L])), error = identity)
  expect_s3_class(e, "talvo_region_error")
  expect_identical(e$region$name, region_names[k])
  expect_match(conditionMessage(e), "the R process running it ended, twice")
})

test_that("a lost node of the caller's own cluster is left out of the plan, and a plan without nodes keeps what finished", {
  cl <- future::makeClusterPSOCK(2L)
  on.exit(try(parallel::stopCluster(cl), silent = TRUE))
  oplan <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(oplan), add = TRUE)
  got <- losses(scan(victim = region_names[k], once = tempfile()))
  expect_identical(got$value, undisturbed)
  expect_match(got$said, "the plan now uses the other 1 node of its cluster \\(node \\d lost")
  expect_equal(future::nbrOfWorkers(), 1L)
  # One node left, and a region that ends it: the scan stops, keeping the
  # regions of the chunks before (one worker runs them in order).
  e <- tryCatch(losses(scan(victim = region_names[k])), error = identity)
  expect_s3_class(e, "talvo_scan_unfinished")
  expect_match(conditionMessage(e), "the plan lost every worker of its cluster, so \\d+ regions of 30 could not run")
  done <- setdiff(seq_along(region_names), e$unfinished)
  expect_true(k %in% e$unfinished)
  expect_true(length(done) > 0L)
  expect_identical(unclass(e$results)[done], unclass(undisturbed)[done])
})

test_that("an error sent back by a working worker (a package it lacks) is the scan's, not a lost worker", {
  # A worker with the libraries of future and its dependencies, without
  # talvo's.
  libs <- unique(c(.Library, dirname(vapply(c("future", "parallelly", "globals",
                                              "listenv", "digest"),
                                            function(p) system.file(package = p), ""))))
  skip_if(dirname(system.file(package = "talvo")) %in% libs,
          "talvo is installed where future is, so the worker has it too")
  cl <- future::makeClusterPSOCK(1L, rscript_libs = libs)
  on.exit(parallel::stopCluster(cl))
  on.exit(future::plan(future::sequential), add = TRUE)
  future::plan(future::cluster, workers = cl)
  expect_error(suppressMessages(scan()), "there is no package called .talvo.",
               class = "FutureError")
  expect_equal(future::nbrOfWorkers(), 1L)
})

test_that("after an interrupt (Ctrl-C reaches this session and the workers) the next scan runs", {
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan))
  interrupting <- function(K, region, main, victim) {
    if (region$name == victim && Sys.getpid() != main) {
      tools::pskill(main, tools::SIGINT)
      tools::pskill(Sys.getpid(), tools::SIGINT)
      repeat Sys.sleep(0.01)   # until that interrupt arrives
    }
    ending(K, region, main, "")
  }
  expect_message(
    r <- tryCatch(scan_regions(bundled, window = 30, step = 20, missing = "mean",
                               FUN = interrupting, main = main, victim = region_names[k]),
                  interrupt = function(i) "interrupted"),
    "still on the plan's workers; the workers were stopped, and new ones start")
  expect_identical(r, "interrupted")
  expect_identical(scan(), undisturbed)
})

test_that("a scan stopped while every worker is busy with futures from before it starts the workers again", {
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan))
  done <- tempfile()
  on.exit(file.create(done), add = TRUE, after = FALSE)
  # Futures that hold both workers until the test lets them go.
  busy <- lapply(1:2, function(i) future::future(while (!file.exists(done)) Sys.sleep(0.01),
                                                  globals = "done"))
  said <- character(0)
  r <- withCallingHandlers(
    tryCatch(scan(), interrupt = function(i) "interrupted"),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      if (grepl("every worker of the plan is busy", conditionMessage(m)))
        tools::pskill(main, tools::SIGINT)   # Ctrl-C while the scan waits
      invokeRestart("muffleMessage")
    })
  expect_identical(r, "interrupted")
  expect_match(said[1L], "busy with futures from before this scan, so it waits for them")
  expect_match(said[length(said)], "ended while waiting for a free worker; the workers were stopped")
  file.create(done)
  expect_identical(scan(), undisturbed)
})

test_that("a fileset replaced during a scan is never mixed in: earlier regions keep their bits, later ones are refused, named", {
  # At region k, FUN replaces the .bed by a same-size file of other calls,
  # with an atomic rename, as another program rewriting the fileset would.
  folder <- tempfile("swap")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  prefix <- file.path(folder, "set")
  for (extension in c(".bed", ".bim", ".fam"))
    file.copy(paste0(bundled, extension), paste0(prefix, extension))
  swapping <- function(K, region, at) {
    if (region$name == at) {
      bed <- readBin(paste0(prefix, ".bed"), "raw", file.size(paste0(prefix, ".bed")))
      calls <- seq.int(4L, length(bed))
      bed[calls] <- xor(bed[calls], as.raw(0xaa))   # every call another one
      writeBin(bed, paste0(prefix, ".new"))
      file.rename(paste0(prefix, ".new"), paste0(prefix, ".bed"))
    }
    list(mean = mean(K[upper.tri(K)]), draw = stats::runif(1))
  }
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan), add = TRUE)
  fileset <- read_plink(prefix)
  set.seed(5)
  got <- scan_regions(fileset, window = 30, step = 20, missing = "mean", FUN = swapping,
                      at = region_names[k], on_error = "record")
  expect_identical(unclass(got)[seq_len(k)], unclass(undisturbed)[seq_len(k)])
  later <- seq.int(k + 1L, length(undisturbed))
  for (e in unclass(got)[later]) {
    expect_s3_class(e, "talvo_region_error")
    expect_s3_class(e$parent, "talvo_changed")
    expect_match(conditionMessage(e), "set\\.bed")
  }
})
