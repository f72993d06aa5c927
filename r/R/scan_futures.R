# A scan's chunks as futures on the caller's future::plan(), collected one by
# one, so that a lost worker costs only the chunk it was running.
#
# At most as many chunks run at once as the plan has workers, and each is
# collected as soon as it is resolved: every chunk that came back keeps its
# results whatever happens to the others. A chunk whose worker was lost (a
# FutureError: the process ended, or the connection to it broke) is no error
# of its regions. Once the other running chunks are in, the plan's workers
# are started again and its regions run again, in smaller chunks and at last
# one by one, to find a region that ends its worker; a region lost a second
# time while it ran alone gets an error of its own. Every region has its own
# random-number stream, so a region run again gives the result it gives in an
# undisturbed scan.

# Chunks of consecutive regions first..last: one when they run in this
# session, else about four per worker, so that uneven regions still share out
# evenly (and a lost worker costs a fourth of its share).
chunk_ranges <- function(first, last, workers) {
  n <- last - first + 1
  pieces <- if (workers == 0) 1 else min(n, 4 * workers)
  starts <- unique(first + floor((seq_len(pieces) - 1) * n / pieces))
  Map(c, starts, c(starts[-1L] - 1, last))
}

# Runs regions 1..n: launch(first, last) makes the future of one chunk, whose
# value is list(results = one per region, or NULL after a failure; failed = the
# failure that stopped the chunk, or NULL; at = its place in the chunk;
# missing = each region's missing calls, see scan_region);
# died(at, error) is the error of region `at`, lost twice; `names` name the
# regions in messages. With `stop_early`, no chunk starts after one that holds an
# earlier failure. Returns the results, the first failure in region order,
# each region's missing calls (`missing`, NULL for a region that did not run)
# and, when the plan has no worker left, `unfinished`: the regions not run.
run_chunks <- function(n, launch, died, stop_early, names) {
  workers <- plan_size()
  results <- vector("list", n)
  missing <- vector("list", n)
  lost_once <- logical(n)
  failed_at <- Inf
  failure <- NULL
  queue <- chunk_ranges(1, n, workers)
  running <- list()
  started <- FALSE   # whether the plan's workers were just started again
  # future() waits while every worker is busy (with a future from before
  # the scan, say): a scan stopped there leaves the plan as it found it.
  launching <- workers > 0 && future::nbrOfFreeWorkers() == 0
  finished <- FALSE
  on.exit(if (!finished && (length(running) || launching))
    abandon_workers(length(running)))
  if (launching) report_busy()

  while (length(queue)) {
    lost <- list()
    broken <- NULL
    repeat {
      while (length(queue) && length(running) < max(workers, 1) && !length(lost) &&
             is.null(broken)) {
        piece <- queue[[1L]]
        queue <- queue[-1L]
        if (piece[1L] > failed_at) next
        launching <- TRUE
        f <- tryCatch(launch(piece[1L], piece[2L]), FutureError = function(e)
          if (worker_lost(e)) e else stop(e))
        launching <- FALSE
        if (inherits(f, "FutureError")) {
          # Workers that cannot take a future even when just started.
          if (started) stop(f)
          broken <- f
          queue <- c(list(piece), queue)
        } else {
          running[[length(running) + 1L]] <- list(piece = piece, future = f)
        }
      }
      if (!length(running)) break
      collected <- FALSE
      for (i in rev(seq_along(running))) {
        outcome <- collect(running[[i]]$future)
        if (is.null(outcome)) next
        collected <- TRUE
        piece <- running[[i]]$piece
        if (inherits(outcome, "FutureError")) {
          lost[[length(lost) + 1L]] <- c(running[[i]], list(error = outcome))
        } else {
          started <- FALSE
          value <- outcome[[1L]]
          if (!is.null(value$failed)) {
            at <- piece[1L] + value$at - 1
            if (at < failed_at) {
              failed_at <- at
              failure <- value$failed
            }
          }
          if (!is.null(value$results)) results[piece[1L]:piece[2L]] <- value$results
          if (!is.null(value$missing)) missing[piece[1L]:piece[2L]] <- value$missing
        }
        running[[i]] <- NULL
      }
      if (!collected) Sys.sleep(0.005)
    }
    if (!length(lost) && is.null(broken)) next

    # Every running chunk is in: start the workers again, and run the lost
    # regions again, a region lost before while alone in a chunk no more.
    again <- list()
    for (l in lost) {
      at <- l$piece[1L]:l$piece[2L]
      if (length(at) == 1L && lost_once[at]) {
        e <- died(at, l$error)
        if (at < failed_at && stop_early) {
          failed_at <- at
          failure <- e
        }
        results[at] <- list(e)
      } else {
        lost_once[at] <- TRUE
        again <- c(again, chunk_ranges(l$piece[1L], l$piece[2L], workers))
      }
    }
    restarted <- restart_workers(lapply(lost, `[[`, "future"))
    report_lost(lost, broken, again, if (is.null(restarted)) "" else restarted, names)
    again <- again[order(vapply(again, `[`, 1, 1L))]
    queue <- c(again, queue)
    if (is.null(restarted)) {
      finished <- TRUE
      return(list(results = results, failure = failure, missing = missing,
                  unfinished = unlist(lapply(queue, function(p) p[1L]:p[2L]))))
    }
    workers <- plan_size()
    started <- TRUE
  }
  finished <- TRUE
  list(results = results, failure = failure, missing = missing, unfinished = NULL)
}

# The number of workers of the plan, 0 for this session alone.
plan_size <- function() {
  if (inherits(future::plan("next"), "uniprocess")) 0 else future::nbrOfWorkers()
}

# list(value) of a resolved future, NULL while it runs, or the FutureError
# of a worker lost meanwhile. Any other error (a package the worker lacks,
# say) is the scan's.
collect <- function(f) {
  tryCatch({
    if (!future::resolved(f)) return(NULL)
    list(future::value(f))
  }, FutureError = function(e) if (worker_lost(e)) e else stop(e))
}

# Whether a FutureError says the worker is gone or cannot be reached: future
# follows a failure to send to or receive from a worker (its process ended,
# its connection broke) with a post-mortem diagnostic, and calls a connection
# it finds broken corrupt. Other FutureErrors come from a working worker.
worker_lost <- function(e) {
  grepl("Post-mortem diagnostic|connection to the worker is corrupt", conditionMessage(e))
}

# What a FutureError says of the lost worker, without future's post-mortem
# guesses (a process just killed may still be listed).
lost_worker <- function(e) {
  sub("[.]?\\s*(Post-mortem diagnostic:.*)?$", "", conditionMessage(e))
}

# The condition of a region whose worker died twice while running it.
worker_died <- function(e) {
  structure(class = c("talvo_worker_died", "error", "condition"), list(
    message = paste0("the R process running it ended, twice, the second time ",
                     "with this region alone, so the region itself ends it ",
                     "(in FUN, the kernel or the memory they need): ", lost_worker(e)),
    call = NULL, parent = e))
}

# Whether the plan's workers are processes that future starts itself
# (multisession, cluster of host names) or a cluster the caller made; any
# other plan runs each future in a process of its own.
plan_workers <- function() {
  strategy <- future::plan("next")
  if (!inherits(strategy, "cluster")) return(list(kind = "own"))
  workers <- formals(strategy)$workers
  if (inherits(workers, "cluster")) return(list(kind = "given", cluster = workers))
  list(kind = "started")
}

# Sets the plan `stack` (a list of strategies) again: the workers of the
# plan in force are stopped, and the new plan's start with its next future.
replan <- function(stack) {
  future::plan(stack, substitute = FALSE, .init = FALSE)
}

# Gets working workers after a loss; says what was done, or gives NULL when
# the plan has no worker left (a cluster of the caller's whose nodes all died).
restart_workers <- function(lost) {
  workers <- plan_workers()
  if (workers$kind == "own") return("")
  if (workers$kind == "started") {
    # Setting the same plan again stops its workers; new ones start with the
    # next future.
    replan(future::plan("list"))
    return("; the plan's workers were started again")
  }
  # A cluster of the caller's: its lost nodes cannot be started again here,
  # so the plan goes on with the others.
  dead <- unique(unlist(lapply(lost, function(f) tryCatch(f$node, error = function(e) NULL))))
  alive <- setdiff(seq_along(workers$cluster), dead)
  if (!length(dead) || !length(alive)) return(NULL)
  stack <- future::plan("list")
  stack[[1L]] <- future::tweak(future::cluster, workers = workers$cluster[alive])
  replan(stack)
  sprintf(paste0("; the plan now uses the other %s of its cluster (node%s %s lost: ",
                 "make the cluster again to have %s back)"),
          plural(length(alive), "node"), if (length(dead) > 1L) "s" else "",
          paste(dead, collapse = ", "), if (length(dead) > 1L) "them" else "it")
}

# One message per loss: which workers were lost running which regions, what
# was done to go on, and how many regions run again.
report_lost <- function(lost, broken, again, restarted, names) {
  span <- function(p) if (p[1L] == p[2L]) sprintf("region %s", names[p[1L]]) else
    sprintf("regions %s to %s (%d)", names[p[1L]], names[p[2L]], p[2L] - p[1L] + 1L)
  what <- vapply(lost, function(l) sprintf("lost the worker running %s (%s)",
                                            span(l$piece), lost_worker(l$error)), "")
  if (!is.null(broken))
    what <- c(what, paste0("a worker could not take a chunk (", lost_worker(broken), ")"))
  rerun <- sum(vapply(again, function(p) p[2L] - p[1L] + 1, 1))
  alone <- vapply(lost, function(l) l$piece[1L] == l$piece[2L], NA) &
    !vapply(lost, function(l) any(vapply(again, function(p) p[1L] == l$piece[1L], NA)), NA)
  text <- paste0("talvo: ", paste(what, collapse = "; "), restarted,
                 if (rerun) paste0("; ", plural(rerun, "region"), " run again",
                                   if (length(again) > 1L)
                                     paste0(" in ", plural(length(again), "chunk")))
                 else if (length(lost)) "; no region run again",
                 if (any(alone)) paste0("; ", paste(vapply(lost[alone], function(l)
                   names[l$piece[1L]], ""), collapse = ", "), " lost its worker twice ",
                   "and fails with that error"), ".")
  message(structure(class = c("talvo_worker_lost", "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL)))
}

# Every worker of the plan busy before the scan starts: with futures of the
# caller's, or left by an interrupted call that will never be collected.
report_busy <- function() {
  message("talvo: every worker of the plan is busy with futures from before ",
          "this scan, so it waits for them; if they never end (left by an ",
          "interrupted call, say), stop the scan (Ctrl-C): ",
          if (plan_workers()$kind == "given")
            "then make a new cluster for the plan" else
            "the plan's workers are then started again")
}

# A scan that ends before its running chunks are in (an interrupt, Ctrl-C,
# or an error) leaves them on the workers, which future would wait for
# forever or find broken: workers it started are stopped, to start afresh
# with the next future.
abandon_workers <- function(running) {
  workers <- plan_workers()
  if (workers$kind == "own") return(invisible())
  where <- if (workers$kind == "started") "the plan's workers" else "the plan's cluster"
  ended <- if (running) paste0("the scan ended with ", plural(running, "chunk"),
                               " still on ", where) else
    "the scan ended while waiting for a free worker"
  if (workers$kind == "started") {
    replan(future::plan("list"))
    message("talvo: ", ended, "; the workers were stopped, and new ones start ",
            "with the next future")
  } else {
    message("talvo: ", ended, "; futures wait for its workers until they are ",
            "done. A new cluster (parallelly::makeClusterPSOCK()) set with ",
            "future::plan(future::cluster, workers = <it>) can be used at once")
  }
  invisible()
}
