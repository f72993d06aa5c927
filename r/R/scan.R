# Region scans: one kernel per region of a PLINK fileset, handed to the
# caller's FUN, whose results alone are kept.
#
# The regions go out in chunks, each a future (R/scan_futures.R), so whatever
# future::plan() the caller chose runs them: sequential in this session,
# multisession workers, a cluster of machines. A chunk carries the fileset's
# path, its regions and their marker indices, never genotypes: each worker
# opens the fileset itself and reads only its regions' markers. Every region
# runs with its own random-number stream, so a scan gives the same results
# whatever the plan and the number of workers, FUN's random draws included,
# and a region run again after its worker was lost gives the same result.

scan_regions <- function(fileset, regions = NULL, window = NULL, step = window,
                         unit = "markers", kernel = "ibs", FUN, missing = "error",
                         count = "A1", on_error = "stop", individuals = NULL,
                         underivable = "error", ...) {
  handle <- if (inherits(fileset, "talvo_source")) fileset else {
    if (!is.character(fileset) || length(fileset) != 1L || is.na(fileset))
      fail("'fileset' must be a PLINK fileset or a VCF/BCF file: a handle from ",
           "read_plink() or read_vcf(), or its path (a PLINK prefix without .bed)")
    as_source(fileset)
  }
  if (base::missing(FUN))
    fail("'FUN' is missing: give the function to apply to each region's ",
         "kernel, called as FUN(kernel, region, ...)")
  FUN <- match.fun(FUN)
  kinds <- c("ibs", "weighted_ibs", "interaction")
  if (!is.function(kernel) &&
      !(is.character(kernel) && length(kernel) == 1L && kernel %in% kinds))
    fail("'kernel' must be \"ibs\", \"weighted_ibs\", \"interaction\" or a ",
         "function of one genotype matrix, not ", deparse1(kernel))
  settings <- kernel_settings("scan", missing, "genotype", NULL, underivable, 1L)
  if (is.function(kernel) && identical(missing, "pairwise"))
    fail("a kernel function of one genotype matrix cannot take missing = \"pairwise\" ",
         "(each pair has markers of its own, so there is no one matrix for all pairs): ",
         "use kernel = \"ibs\", \"weighted_ibs\" or \"interaction\", or missing = ",
         "\"mean\" or \"drop\"")
  count <- choice(count, c("A1", "minor"), "count")
  on_error <- choice(on_error, c("stop", "record"), "on_error")
  # The individuals kept (people without a phenotype left out, say), chosen
  # before any region is read: kernels and missing-call fills see no other.
  who <- if (is.null(individuals)) NULL else rows_chosen(handle, 1L, individuals)
  if (!is.null(who) && !length(who))
    fail("'individuals' keeps no individual: a kernel needs at least one")

  plan <- scan_plan(handle, regions, window, step, unit)
  n <- nrow(plan$regions)
  streams <- region_streams(n)
  # What a worker needs to open the very files the scan was planned on.
  fileset <- list(path = handle$path, format = handle$format, stamp = handle$stamp,
                  options = handle$options, class = class(handle)[1L])
  args <- list(...)
  # FUN(kernel, region, <the caller's arguments>) is called with names, not
  # values, in the call, so that an error's call does not carry the kernel.
  arguments <- lapply(seq_along(args), function(i) bquote(args[[.(i)]]))
  names(arguments) <- names(args)
  job <- list(kernel = kernel, FUN = FUN, args = args, arguments = arguments,
              missing = missing, settings = settings, count = count,
              stop = on_error == "stop", individuals = who)

  # What FUN and a kernel function use from their environments (a phenotype
  # defined in the session, say) goes to the workers with them.
  found <- future::getGlobalsAndPackages(quote(list(FUN, kernel)),
                                         envir = environment(), globals = TRUE)
  globals <- found$globals[setdiff(names(found$globals), c("FUN", "kernel"))]
  packages <- unique(c("talvo", found$packages))

  run <- function() {
    progress <- progressr::progressor(steps = n)
    launch <- function(first, last) {
      chunk <- list(regions = plan$regions[first:last, , drop = FALSE],
                    indices = plan$indices[first:last], reasons = plan$reasons[first:last],
                    stream = streams[[first]])
      future::future(scan_chunk(chunk, fileset, job, progress), substitute = TRUE,
                     globals = c(list(scan_chunk = scan_chunk, chunk = chunk,
                                      fileset = fileset, job = job,
                                      progress = progress), globals),
                     packages = packages, seed = FALSE,
                     label = sprintf("talvo regions %d-%d", first, last))
    }
    died <- function(at, e) region_error(worker_died(e), region_row(plan$regions, at))
    run_chunks(n, launch, died, stop_early = job$stop, names = plan$regions$name)
  }
  # A bar by default in an interactive session; a caller who routes progress
  # (progressr::handlers(global = TRUE)) gets the signals alone.
  outcome <- if (interactive() && !isTRUE(progressr::handlers(global = NA)))
    progressr::with_progress(run()) else run()

  # Chunks stop at their first failing region; the scan reports the first in
  # region order, whichever chunk and worker met it.
  results <- outcome$results
  names(results) <- plan$regions$name
  results <- scan_results(results, plan$regions)
  if (length(outcome$unfinished)) stop(unfinished_scan(results, outcome$unfinished))
  if (!is.null(outcome$failure)) stop(outcome$failure)
  tell_scan_missing(outcome$missing, missing, nrow(plan$regions))
  results
}

# One talvo_missing_calls condition for the scan (not one per region) when
# missing calls were filled ("mean": a message) or their markers dropped
# ("drop": a warning), from every region that ran: its record lists the
# fileset's markers (1-based) that had any, and their calls, a marker shared
# by overlapping regions counted once.
tell_scan_missing <- function(per_region, policy, regions) {
  if (!(policy %in% c("mean", "drop"))) return(invisible())
  ran <- Filter(Negate(is.null), per_region)
  if (!length(ran)) return(invisible())
  counts <- unlist(ran)
  first <- !duplicated(names(counts))
  markers <- as.integer(names(counts)[first])
  calls <- counts[first][order(markers)]
  markers <- sort(markers)
  record <- list(policy = policy, calls = sum(calls), markers = markers,
                 dropped = if (policy == "drop") markers else integer(0))
  where <- if (regions > 1L) paste0("in ", length(ran), " of ", regions, " regions")
           else "in the one region"
  text <- paste0("missing calls handled with missing = \"", policy, "\" ", where, ": ",
                 plural(record$calls, "call"), " at ", plural(length(markers), "marker"),
                 " of the fileset (", first_few(markers), "; the condition's $record ",
                 "lists them)")
  signal_missing_calls(policy, text, record)
}

# The error of a scan whose plan lost every worker: what was finished is
# kept in it, as `results` (NULL for the regions not run).
unfinished_scan <- function(results, unfinished) {
  structure(class = c("talvo_scan_unfinished", "error", "condition"), list(
    message = paste0("the plan lost every worker of its cluster, so ",
                     plural(length(unfinished), "region"), " of ",
                     length(results), " could not run (the others are in ",
                     "this error's $results): make a new cluster ",
                     "(parallelly::makeClusterPSOCK()), set it with ",
                     "future::plan(future::cluster, workers = <it>) and scan ",
                     "those regions again"),
    call = NULL, results = results, unfinished = unfinished))
}

region_row <- function(regions, i) {
  region <- regions[i, , drop = FALSE]
  rownames(region) <- NULL
  region
}

# The L'Ecuyer-CMRG stream of each region, seeded from one sample.int() draw
# of the session's random-number generator (so the session's stream moves on
# as after that call), much as future.seed = TRUE seeds the elements of
# future_lapply().
region_streams <- function(n) {
  env <- globalenv()
  if (!exists(".Random.seed", envir = env, inherits = FALSE)) stats::runif(1L)
  seed <- sample.int(.Machine$integer.max, 1L)
  kept <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(assign(".Random.seed", kept, envir = env))
  set.seed(seed, kind = "L'Ecuyer-CMRG")
  stream <- get(".Random.seed", envir = env, inherits = FALSE)
  streams <- vector("list", n)
  for (i in seq_len(n)) {
    streams[[i]] <- stream
    stream <- parallel::nextRNGStream(stream)
  }
  streams
}

# Runs on a worker: opens the fileset, checks it is the one the scan was
# planned on, and evaluates each region of the chunk in its own stream. A
# fileset the worker cannot use is the error of each of the chunk's regions.
# Returns list(results, failed, at, missing): with job$stop, the chunk ends
# at its first failing region, `failed`, the at-th of the chunk; `missing`,
# each region's missing calls per marker of the fileset (see scan_region).
scan_chunk <- function(chunk, fileset, job, progress) {
  handle <- tryCatch(open_planned(fileset), error = identity)
  if (inherits(handle, "error")) {
    failed <- lapply(seq_along(chunk$indices), function(i) {
      region <- region_row(chunk$regions, i)
      progress(message = region$name)
      region_error(handle, region)
    })
    if (job$stop) return(list(results = NULL, failed = failed[[1L]], at = 1L))
    return(list(results = failed, failed = NULL, at = NULL))
  }
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) kept <- get(".Random.seed", envir = env, inherits = FALSE)
  kinds <- RNGkind()
  on.exit({
    if (had_seed) assign(".Random.seed", kept, envir = env) else {
      RNGkind(kinds[1L], kinds[2L], kinds[3L])
      rm(".Random.seed", envir = env)
    }
  })
  results <- vector("list", length(chunk$indices))
  missing <- vector("list", length(chunk$indices))
  stream <- chunk$stream
  # The chunk's kernel matrix, refilled from region to region where FUN kept
  # no reference to it.
  store <- new.env(parent = emptyenv())
  for (i in seq_along(results)) {
    region <- region_row(chunk$regions, i)
    assign(".Random.seed", stream, envir = env)
    value <- tryCatch(scan_region(handle, chunk$indices[[i]], chunk$reasons[[i]], region,
                                  job, store),
                      error = function(e) region_error(e, region))
    stream <- parallel::nextRNGStream(stream)
    progress(message = region$name)
    if (job$stop && inherits(value, "talvo_region_error"))
      return(list(results = NULL, failed = value, at = i))
    if (inherits(value, "talvo_region_error")) {
      results[i] <- list(value)
    } else {
      results[i] <- list(value$value)
      missing[i] <- list(value$missing)
    }
  }
  list(results = results, failed = NULL, at = NULL, missing = missing)
}

# The fileset of the scan, opened on this worker: refused (naming the file)
# when its files are no longer those the scan was planned on.
open_planned <- function(fileset) {
  open_source(fileset$format, fileset$path, fileset$class, fileset$stamp, fileset$options)
}

# list(value = FUN's value for one region, missing = the region's missing
# calls per marker, named by the marker's index in the fileset, or NULL), its
# kernel computed into store$kernel: by the data layer straight from the
# fileset's packed rows, or by a kernel function from the region's genotypes.
scan_region <- function(handle, indices, reason, region, job, store) {
  if (!length(indices)) stop(reason, call. = FALSE)
  if (is.function(job$kernel)) {
    G <- genotypes(handle, individuals = job$individuals, markers = indices,
                   count = job$count)
    filled <- genotypes_for_kernel(G, job$missing)
    rm(G)
    calls <- attr(filled, "calls")
    attr(filled, "calls") <- NULL
    store$kernel <- job$kernel(filled)
    rm(filled)
  } else {
    kind <- switch(job$kernel, ibs = "ibs", weighted_ibs = "weighted",
                   interaction = "interaction")
    calls <- source_glue(kind, handle, job$individuals, indices, job$count, job$settings,
                         store)$report$missing_calls
  }
  hit <- which(calls > 0)
  missing <- if (length(hit)) stats::setNames(calls[hit], indices[hit])
  list(value = call_fun(job$FUN, store$kernel, region, job$args, job$arguments),
       missing = missing)
}

# Calls FUN with the kernel already evaluated (a FUN that keeps its
# arguments unevaluated still sees this region's kernel), from a frame that
# makes no closure, so that once FUN returns nothing here holds the kernel
# and the store can refill it, unless FUN kept it.
call_fun <- function(FUN, kernel, region, args, arguments) {
  force(kernel)
  eval(as.call(c(list(quote(FUN), quote(kernel), quote(region)), arguments)))
}

# What a kernel function is handed: the region's genotypes with the
# missing-call policy applied as the package's kernels apply it, and its
# record in attr "missing".
# (Also its missing calls per marker in attr "calls", for the scan's own
# record, which scan_region takes off before the kernel function sees it.)
genotypes_for_kernel <- function(G, missing) {
  prepared <- prepare_genotypes(G, missing, "genotype")
  filled <- prepared$codes
  dimnames(filled) <- list(prepared$ids, prepared$marker_ids)
  attr(filled, "missing") <- prepared$missing
  attr(filled, "calls") <- prepared$calls
  filled
}

# The error of one region, named by it; the original condition is kept as
# `parent`, the region as `region`.
region_error <- function(e, region) {
  where <- region_names(region$chromosome, region$start, region$end)
  label <- if (identical(region$name, where)) where else
    paste0(region$name, " (", where, ")")
  structure(class = c("talvo_region_error", "error", "condition"), list(
    message = sprintf("region %s, %d marker%s: %s", label, region$markers,
                      if (region$markers == 1L) "" else "s", conditionMessage(e)),
    call = NULL, region = region, parent = e))
}
