"""One kernel per region of a PLINK fileset, reduced at once to what the
caller wants of it.

For each region the data layer reads the region's packed genotypes,
settles their missing calls and computes the kernel into a reused buffer;
the scan calls FUN(kernel, region) and keeps only FUN's result. Regions run in the calling thread, on threads
(the default: the kernels release the GIL) or on a Dask distributed cluster
(client=). Workers open the fileset themselves from its path, so genotypes
never travel, and every engine gives the results of a sequential scan bit
for bit: each region is computed by the same code from the same bytes.
"""
import numbers
import os
import sys
import warnings

import numpy as np

from . import _engines, _interrupt, _missing, _native, _region_table, _resources, _sources, \
    _words
from ._scan_region import Scratch, Setup, SourcePath, ThreadScratch, failure, scan_task
from ._travel import SharedSetup

KERNELS = tuple(_native.KERNEL)
MISSING = tuple(_native.MISSING)
COUNTS = tuple(_native.COUNT)


class RegionError(Exception):
    """A region's failure: the message names the region; .region is the
    region (a dict as FUN gets it), .error the exception raised in it and
    .traceback where it was raised (text)."""

    def __init__(self, message, region=None, error=None, traceback_text=""):
        super().__init__(message)
        self.region, self.error, self.traceback = region, error, traceback_text

    def __reduce__(self):
        return (type(self), (self.args[0], self.region, self.error, self.traceback))


class ScanResults(list):
    """FUN's results in region order; .regions is the table of the regions
    (chromosome, start, end, name, markers), one row per result."""

    def __init__(self, results, regions):
        super().__init__(results)
        self.regions = regions

    def __reduce__(self):
        return (type(self), (list(self), self.regions))

    def to_frame(self, column="result"):
        """The regions table with FUN's result of each region in `column`
        and, in `error`, the error of each region that failed (under
        on_error="record") as text, None where it succeeded. A failed
        region's result is NaN when every other result is a number (the
        column is then float, as pandas keeps numbers with NA), None
        otherwise."""
        taken = [c for c in (column, "error") if c in self.regions.columns]
        if taken or column == "error":
            raise ValueError(f"the regions table already has a column "
                             f"{(taken or [column])[0]!r}: give to_frame() another "
                             "column name for the results")
        import pandas as pd
        failed = [isinstance(r, RegionError) for r in self]
        numbers = all(_is_number(r) for r, bad in zip(self, failed) if not bad)
        na = float("nan") if numbers else None
        results = [na if bad else r for r, bad in zip(self, failed)]
        values = pd.Series(results, index=self.regions.index,
                           dtype=None if numbers else object)
        errors = pd.Series([f"{type(r.error).__name__}: {r.error}" if bad else None
                            for r, bad in zip(self, failed)],
                           index=self.regions.index, dtype=object)
        return self.regions.assign(**{column: values, "error": errors})


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def scan_regions(fileset, regions=None, window=None, step=None, unit="markers",
                 kernel="ibs", FUN=None, missing="error", count="A1", on_error="stop",
                 workers=None, client=None, progress=None, individuals=None,
                 underivable="error", **kwargs):
    """FUN(kernel, region, **kwargs) for every region of a genotype source.

    fileset: the prefix of a .bed/.bim/.fam fileset, a talvo.PlinkFileset or
      another source (talvo.read_vcf).
    regions: a table (DataFrame, or what DataFrame() accepts) with columns
      chromosome, start, end (1-based, inclusive) and optionally name; or the
      path of a BED file (0-based, half-open: start s, end e cover positions
      s+1..e; name from the 4th column); or None for sliding windows of
      `window` markers (unit="markers") or base pairs (unit="bp"), one every
      `step` (default: window) along each chromosome.
    kernel: "ibs", "weighted_ibs", "interaction" (FUN gets the kernel matrix)
      or a function of one genotype matrix (int32, missing calls already
      handled) returning a kernel.
    FUN: called as FUN(kernel, region, **kwargs) with region a dict
      (chromosome, start, end, name, markers, missing: the talvo.MissingCalls
      record of the calls handled in this region, or None; left_out: the
      positions within the region of markers left out for their weights).
    missing, count: as for the kernels and talvo.genotypes.
    underivable: for kernel="weighted_ibs", "error" fails a region with a
      marker whose weight cannot be derived (its codes add up to 0: the
      counted allele is absent); "leave_out" leaves such markers out of that
      region's kernel, recorded in region["left_out"] and in one
      talvo.LeftOutWarning for the scan.
    on_error: "stop" raises a RegionError naming the first region (in region
      order) that failed; "record" makes the RegionError that region's result.
    workers: threads (default: one per CPU, fewer if half the memory this
      process may still take would not hold an N x N kernel, a region's
      genotypes and a thread's reserve per thread; 1 runs in the calling
      thread). A number of threads that cannot fit is refused; threads that
      cannot start leave the scan on those that did, with a RuntimeWarning.
      Ctrl-C stops the scan: no further region starts and the kernels being
      computed stop within about a second (FUN, or a kernel function of
      your own, runs to its end).
    client: a dask.distributed Client; its workers open the fileset from the
      same absolute path and run the regions. Chunks lost with a worker run
      again; a region that kills its workers fails alone with a WorkerLost
      error (docs/scaling-out.md).
    progress: a progress bar (tqdm) on stderr; None shows it when stderr is a
      terminal.
    individuals: None (everyone, in .fam order), or the individuals the
      kernels are of, as talvo.genotypes takes them: 0-based indices, ids or
      a boolean mask. The others are left out before anything is computed:
      they count in no fill value, minor allele or weight.

    Returns a list of FUN's results in region order with .regions, the
    regions table; .to_frame() gives both as one table. The kernel matrices are not kept: each region's kernel is
    passed to FUN and then dropped or reused for a later region (unless FUN
    kept a reference to it)."""
    from . import plink
    _check_choice(kernel, KERNELS, "kernel", allow_callable=True)
    _check_choice(underivable, tuple(_native.UNDERIVABLE), "underivable")
    if not callable(FUN):
        raise TypeError("FUN must be a function of (kernel, region) returning the "
                        "region's result, e.g. FUN=lambda K, region: K.mean()")
    _check_choice(missing, MISSING, "missing")
    if callable(kernel) and missing == "pairwise":
        raise ValueError("a kernel function of one genotype matrix cannot take "
                         "missing='pairwise' (each pair has markers of its own, so there is "
                         "no one matrix for all pairs): use kernel='ibs', 'weighted_ibs' or "
                         "'interaction', or missing='mean' or 'drop'")
    _check_choice(count, COUNTS, "count")
    _check_choice(on_error, ("stop", "record"), "on_error")
    _check_choice(unit, ("markers", "bp"), "unit")
    if client is not None and workers is not None:
        raise ValueError("workers= sets the number of threads; with client= the "
                         "cluster's workers run the regions (give one or the other)")
    _engines.check_workers(workers)
    bar = _progress_bar(progress)

    handle = fileset if isinstance(fileset, _sources.Source) else plink.read_plink(fileset)
    who = _individuals(handle, individuals)
    resolved = _region_table.resolve(handle, regions, window, step, unit)
    table, indices = resolved.table, resolved.indices
    setup = Setup(kernel, FUN, missing, count, kwargs, who, underivable)
    items = [(n, _region(row), indices[n])
             for n, row in enumerate(table.to_dict("records"))]
    outcomes = [None] * len(items)
    for n, region, index in items:      # nothing to read: known before any work
        if len(index) == 0:
            outcomes[n] = failure(ValueError(f"no markers: {resolved.reasons[n]}"), None)
    todo = [item for item in items if outcomes[item[0]] is None]

    engine, tasks = _plan(handle, todo, setup, workers, client)
    results = _collect(engine, tasks, items, outcomes, on_error, bar(len(items)))
    _warn_missing(outcomes, missing)
    _warn_left_out(outcomes)
    return ScanResults(results, table)


def _check_choice(value, choices, what, allow_callable=False):
    if allow_callable and callable(value):
        return
    if not isinstance(value, str) or value not in choices:
        named = [repr(c) for c in choices]
        if allow_callable:
            named.append("a function of one genotype matrix")
        listed = ", ".join(named[:-1]) + " or " + named[-1] if len(named) > 1 else named[0]
        raise ValueError(f"{what} must be {listed}, not {value!r}")


def _individuals(handle, individuals):
    """0-based indices of the individuals chosen, or None for everyone."""
    if individuals is None:
        return None
    who = _sources.rows_chosen(handle, _native.TABLE_INDIVIDUALS, individuals)
    if len(who) == 0:
        raise ValueError("individuals= chooses no individual: the kernels need at least one")
    return who


def _region(row):
    """A row of the regions table as FUN gets it: the standard columns, the
    caller's further columns, and missing (set where the region is read)."""
    region = dict(row, start=int(row["start"]), end=int(row["end"]),
                  markers=int(row["markers"]))
    region["missing"], region["left_out"] = None, ()
    return region


def _label(region):
    """'region GENE (22:100-200), 12 markers', as the R package says it."""
    span = f"{region['chromosome']}:{region['start']}-{region['end']}"
    markers = f"{region['markers']} marker{'' if region['markers'] == 1 else 's'}"
    name = span if region["name"] == span else f"{region['name']} ({span})"
    return f"region {name}, {markers}"


# --- dispatch ------------------------------------------------------------

def _plan(handle, todo, setup, workers, client):
    """(engine, tasks): each task a tuple of scan_task's arguments. In this
    process a task is one region and the kernel buffer is kept per thread;
    on a cluster a task is a chunk of regions sharing one buffer."""
    if client is not None:
        engine = _engines.Dask(client, split=_one_task_per_region)
        source, shared = SourcePath(handle), SharedSetup(setup)
        size = _chunk_size(len(todo), engine.threads())
        return engine, [(source, todo[i:i + size], shared)
                        for i in range(0, len(todo), size)]
    n = len(handle.individuals) if setup.individuals is None else len(setup.individuals)
    arrays = _resources.scan_arrays(n, max((len(index) for _, _, index in todo), default=0),
                                    decoded=callable(setup.kernel))
    memory = _resources.memory_limit()
    if workers is None:
        workers = _resources.default_threads(arrays, memory, _cpus())
    else:
        _resources.check_threads(workers, arrays, memory,
                                 f"a {n} x {n} kernel of doubles and the largest region's "
                                 "genotypes")
    cancel = _interrupt.Cancel()
    if workers == 1 or len(todo) <= 1:
        engine, scratch = _engines.Sequential(), Scratch(cancel)
    else:
        engine, scratch = _engines.Threads(workers, cancel), ThreadScratch(cancel)
    return engine, [(handle, [item], setup, scratch) for item in todo]


def _one_task_per_region(arguments):
    source, items, shared = arguments
    return [(source, [item], shared) for item in items]


def _cpus():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _chunk_size(regions, threads):
    """Regions per Dask task: about four tasks per worker thread, so that the
    load balances and the progress bar moves, while each task reuses one
    kernel buffer for its regions."""
    return max(1, min(64, -(-regions // (4 * threads))))


def _collect(engine, tasks, items, outcomes, on_error, bar):
    """FUN's results in region order. With on_error="stop", runs until every
    region before the first failing one (in region order) is done, then
    raises that region's RegionError."""
    failed = [n for n, outcome in enumerate(outcomes) if outcome is not None]
    first_failure = failed[0] if failed else None
    done = 0                            # every region before this one is done

    def stopping():
        nonlocal done
        while done < len(outcomes) and outcomes[done] is not None:
            done += 1
        return on_error == "stop" and first_failure is not None and done >= first_failure

    try:
        bar.update(len(failed))
        run = engine.run(scan_task, tasks) if not stopping() else iter(())
        try:
            for task, returned in run:
                numbers = [n for n, _, _ in task[1]]
                if isinstance(returned, _engines.TaskFailed):
                    returned = [failure(returned.error, "")] * len(numbers)
                for n, outcome in zip(numbers, returned):
                    outcomes[n] = outcome
                    if not outcome[0] and (first_failure is None or n < first_failure):
                        first_failure = n
                bar.update(len(numbers))
                if stopping():
                    break
        finally:
            if hasattr(run, "close"):
                run.close()
    finally:
        bar.close()
    if on_error == "stop" and first_failure is not None:
        error = _region_error(outcomes[first_failure], items[first_failure][1])
        raise error from error.error
    return [outcome[1] if outcome[0] else _region_error(outcome, items[n][1])
            for n, outcome in enumerate(outcomes)]


def _region_error(outcome, region):
    _, error, _, text = outcome
    message = f"{_label(region)}: {type(error).__name__}: {error}"
    failure = RegionError(message, region, error, text)
    if text and hasattr(failure, "add_note"):
        failure.add_note(text.rstrip())
    return failure


def _warn_missing(outcomes, policy):
    """One warning for the scan (not one per region) when missing calls
    were handled: the fileset's markers (0-based) that had any."""
    merged, regions = {}, 0
    for ok, _, done, _ in outcomes:
        if ok and done.counts:
            merged.update(done.counts)
            regions += 1
    if not merged or policy == "error":
        return
    markers = tuple(sorted(merged))
    record = _missing.MissingCalls(policy=policy, calls=sum(merged.values()),
                                   markers=markers,
                                   dropped=markers if policy == "drop" else ())
    warnings.warn(_missing.MissingCallsWarning(
        f"missing calls handled with missing={policy!r} {_where(regions, outcomes)}: "
        f"{_words.count(record.calls, 'call')} at "
        f"{_words.count(len(markers), 'marker')} of the fileset (.record lists them)",
        record), stacklevel=3)


def _warn_left_out(outcomes):
    """One warning for the scan when markers were left out for their
    weights (underivable="leave_out"): the fileset's markers (0-based)."""
    left_out, regions = set(), 0
    for ok, _, done, _ in outcomes:
        if ok and len(done.left_out):
            left_out.update(done.left_out.tolist())
            regions += 1
    if left_out:
        markers = tuple(sorted(left_out))
        warnings.warn(_missing.LeftOutWarning(
            f"{_words.count(len(markers), 'marker')} of the fileset left out "
            f"{_where(regions, outcomes)}, their weights not derivable "
            "(underivable=\"leave_out\"; .markers lists them)", markers), stacklevel=3)


def _where(regions, outcomes):
    return f"in {regions} of {len(outcomes)} regions" if len(outcomes) > 1 else "in the one region"


def _progress_bar(progress):
    """A function of the number of regions returning a bar with update()
    and close(); tqdm's, or one that shows nothing."""
    if progress is False or (progress is None and not _interactive()):
        return lambda total: _Silent()
    try:
        from tqdm.auto import tqdm
    except ImportError:
        if progress:
            raise ImportError("progress=True needs tqdm (Debian: python3-tqdm)") from None
        return lambda total: _Silent()
    return lambda total: tqdm(total=total, unit="region", desc="scan", file=sys.stderr)


def _interactive():
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


class _Silent:
    def update(self, n=1):
        pass

    def close(self):
        pass
