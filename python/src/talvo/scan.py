"""One kernel per region of a PLINK fileset, reduced at once to what the
caller wants of it.

For each region a scan reads the region's genotypes, applies the
missing-call policy, computes the kernel and calls FUN(kernel, region);
only FUN's result is kept. Regions run in the calling thread, on threads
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

from . import _engines, _interrupt, _missing, _region_table, _resources, _words
from ._scan_region import FilesetPath, Scratch, Setup, ThreadScratch, failure, scan_task
from ._travel import SharedSetup
from .kernels import PREPARED

KERNELS = tuple(PREPARED)
MISSING = ("error", "mean", "drop")
COUNTS = ("A1", "minor")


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
                 workers=None, client=None, progress=None, individuals=None, **kwargs):
    """FUN(kernel, region, **kwargs) for every region of a PLINK fileset.

    fileset: the prefix of a .bed/.bim/.fam fileset, or a talvo.PlinkFileset.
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
      record of the calls handled in this region, or None).
    missing, count: as for the kernels and talvo.genotypes.
    on_error: "stop" raises a RegionError naming the first region (in region
      order) that failed; "record" makes the RegionError that region's result.
    workers: threads (default: one per CPU, fewer if half the memory this
      process may still take would not hold an N x N kernel, a region's
      genotypes and a thread's reserve per thread; 1 runs in the calling
      thread). A number of threads that cannot fit is refused; threads that
      cannot start leave the scan on those that did, with a RuntimeWarning.
      Ctrl-C stops the scan once the regions running have finished.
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
    if not callable(FUN):
        raise TypeError("FUN must be a function of (kernel, region) returning the "
                        "region's result, e.g. FUN=lambda K, region: K.mean()")
    _check_choice(missing, MISSING, "missing")
    _check_choice(count, COUNTS, "count")
    _check_choice(on_error, ("stop", "record"), "on_error")
    _check_choice(unit, ("markers", "bp"), "unit")
    if client is not None and workers is not None:
        raise ValueError("workers= sets the number of threads; with client= the "
                         "cluster's workers run the regions (give one or the other)")
    _engines.check_workers(workers)
    bar = _progress_bar(progress)

    handle = fileset if isinstance(fileset, plink.PlinkFileset) else plink.read_plink(fileset)
    who = _individuals(handle, individuals)
    table, indices = _region_table.resolve(handle.markers, regions, window, step, unit)
    setup = Setup(kernel, FUN, missing, count, kwargs, who)
    items = [(n, _region(row), indices[n])
             for n, row in enumerate(table.to_dict("records"))]
    outcomes = [None] * len(items)
    for n, region, index in items:      # nothing to read: known before any work
        if len(index) == 0:
            outcomes[n] = failure(_no_markers(region, handle), None)
    todo = [item for item in items if outcomes[item[0]] is None]

    engine, tasks = _plan(handle, todo, setup, workers, client)
    results = _collect(engine, tasks, items, outcomes, on_error, bar(len(items)))
    _warn_missing(outcomes, missing)
    return ScanResults(results, table)


def _check_choice(value, choices, what, allow_callable=False):
    if allow_callable and callable(value):
        return
    if not isinstance(value, str) or value not in choices:
        also = " or a function of one genotype matrix" if allow_callable else ""
        raise ValueError(f"{what} must be {', '.join(map(repr, choices))}{also}, "
                         f"not {value!r}")


def _individuals(handle, individuals):
    """0-based indices of the individuals chosen, or None for everyone."""
    from . import plink
    if individuals is None:
        return None
    who = plink._rows_chosen(individuals, handle.individuals["id"].to_numpy(), "individuals")
    if len(who) == 0:
        raise ValueError("individuals= chooses no individual: the kernels need at least one")
    return who


def _region(row):
    """A row of the regions table as FUN gets it: the standard columns, the
    caller's further columns, and missing (set where the region is read)."""
    region = dict(row, start=int(row["start"]), end=int(row["end"]),
                  markers=int(row["markers"]))
    region["missing"] = None
    return region


def _label(region):
    """'region GENE (22:100-200), 12 markers', as the R package says it."""
    span = _region_table.default_name(region["chromosome"], region["start"], region["end"])
    markers = f"{region['markers']} marker{'' if region['markers'] == 1 else 's'}"
    name = span if region["name"] == span else f"{region['name']} ({span})"
    return f"region {name}, {markers}"


def _no_markers(region, handle):
    chromosomes = list(dict.fromkeys(str(c) for c in handle.markers["chromosome"]))
    keys = {_region_table.chromosome_key(c) for c in chromosomes}
    if _region_table.chromosome_key(str(region["chromosome"])) in keys:
        why = f"no marker of the fileset lies in {region['start']}..{region['end']}"
    else:
        why = (f"the fileset has no chromosome {region['chromosome']!r} (it has "
               f"{', '.join(map(repr, chromosomes[:10]))}{', ...' if len(chromosomes) > 10 else ''})")
    return ValueError(f"no markers: {why}")


# --- dispatch ------------------------------------------------------------

def _plan(handle, todo, setup, workers, client):
    """(engine, tasks): each task a tuple of scan_task's arguments. In this
    process a task is one region and the kernel buffer is kept per thread;
    on a cluster a task is a chunk of regions sharing one buffer."""
    if client is not None:
        engine = _engines.Dask(client, split=_one_task_per_region)
        source, shared = FilesetPath(handle), SharedSetup(setup)
        size = _chunk_size(len(todo), engine.threads())
        return engine, [(source, todo[i:i + size], shared)
                        for i in range(0, len(todo), size)]
    n = len(handle.individuals) if setup.individuals is None else len(setup.individuals)
    arrays = _resources.scan_arrays(n, max((len(index) for _, _, index in todo), default=0))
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
    for ok, _, counts, _ in outcomes:
        if ok and counts:
            merged.update(counts)
            regions += 1
    if not merged or policy == "error":
        return
    markers = tuple(sorted(merged))
    record = _missing.MissingCalls(policy=policy, calls=sum(merged.values()),
                                   markers=markers,
                                   dropped=markers if policy == "drop" else ())
    where = (f"in {regions} of {len(outcomes)} regions" if len(outcomes) > 1 else
             "in the one region")
    warnings.warn(_missing.MissingCallsWarning(
        f"missing calls handled with missing={policy!r} {where}: "
        f"{_words.count(record.calls, 'call')} at "
        f"{_words.count(len(markers), 'marker')} of the fileset (.record lists them)",
        record), stacklevel=3)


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
