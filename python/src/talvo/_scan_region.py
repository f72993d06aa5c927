"""One region of a scan, where it runs: in this process or on a worker.

A task computes each of its regions' kernels natively, straight from the
source's packed genotypes into a reused kernel buffer (the data layer reads
the region's markers, settles their missing calls and computes the kernel),
and calls FUN; it returns outcomes, never raises for a region's failure. A
worker elsewhere opens the source itself from its path (once per process),
checked against the stamp of the files the client opened; only outcomes
travel back.
"""
import functools
import pickle
import socket
import sys
import threading
import traceback

import numpy as np

from . import _genotypes, _interrupt, _missing, _native, _sources
from .kernels import Report, Request


class Setup:
    """What every region needs besides its markers (travels to workers)."""

    def __init__(self, kernel, FUN, missing, count, kwargs, individuals=None,
                 underivable="error"):
        self.kernel, self.FUN, self.missing = kernel, FUN, missing
        self.count, self.kwargs = count, kwargs
        self.individuals = individuals      # 0-based indices, or None for all
        self.underivable = underivable

    def request(self):
        if callable(self.kernel):
            return Request("ibs", self.missing, count=self.count)
        return Request(self.kernel, self.missing, count=self.count,
                       underivable=self.underivable)


class Scratch:
    """A kernel buffer to reuse for the next region of the same size, and
    the scan's cancel flag (set on Ctrl-C; native calls poll it)."""
    kernel = None

    def __init__(self, cancel=None):
        self.cancel = cancel


class ThreadScratch(Scratch, threading.local):
    """One kernel buffer per thread, the scan's one cancel flag."""


def success(value, done):
    return (True, value, done, "")


def failure(error, tb):
    return (False, error, None, tb or "")


class RegionDone:
    """What a region's kernel did, as the scan reports it: the missing-call
    record (positions within the region), the missing calls per source
    marker, and the markers left out for their weights (source indices)."""

    def __init__(self, record, counts, left_out):
        self.record, self.counts, self.left_out = record, counts, left_out


def scan_task(source, items, setup, scratch=None):
    """Outcomes of some regions: (True, FUN's result, RegionDone, "") or
    (False, the exception, None, its traceback as text). Never raises for a
    region's failure."""
    try:
        handle = source.open() if isinstance(source, SourcePath) else source
        setup = setup.load() if hasattr(setup, "load") else setup
    except Exception as err:
        return [failure(err, "") for _ in items]
    scratch = scratch if scratch is not None else Scratch()
    done = [_scan_one(handle, region, index, setup, scratch) for _, region, index in items]
    if isinstance(source, SourcePath):    # the outcomes travel back: make them able to
        done = [_portable(outcome) for outcome in done]
    return done


def _scan_one(handle, region, index, setup, scratch):
    try:
        K, done = _kernel(handle, index, setup, scratch)
        region = dict(region, missing=done.record, left_out=tuple(
            int(k) for k in np.searchsorted(index, done.left_out)))
        references = sys.getrefcount(K)
        value = setup.FUN(K, region, **setup.kwargs)
        # A kernel that FUN kept (in its result, a view, anywhere) is not reused.
        scratch.kernel = K if sys.getrefcount(K) <= references and _reusable(K) else None
        return success(value, done)
    except Exception as err:
        scratch.kernel = None
        return failure(err, _forget_frames(err))


def _reusable(K):
    return isinstance(K, np.ndarray) and type(K) is np.ndarray and K.flags.owndata


def _forget_frames(err):
    """The traceback of err as text; the frames themselves are let go, so
    that a recorded error keeps no kernel alive."""
    text = "".join(traceback.format_exception(type(err), err, err.__traceback__))
    seen = set()
    while err is not None and id(err) not in seen:
        seen.add(id(err))
        err.__traceback__ = None
        err = err.__cause__ or err.__context__
    return text


def _portable(outcome):
    ok, value, done, tb = outcome
    if ok:
        return outcome
    try:
        pickle.dumps(value)
    except Exception:
        value = RuntimeError(f"{type(value).__name__}: {value}")
    return (ok, value, done, tb)


def _kernel(handle, index, setup, scratch):
    """(kernel, RegionDone). The missing-call policy is reported once for the
    scan, not as a warning per region from whichever thread ran it."""
    request = setup.request()
    if callable(setup.kernel):
        codes, report = _settled(handle, index, setup, request, scratch.cancel)
        K = setup.kernel(codes)
    else:
        n = handle.count(_native.TABLE_INDIVIDUALS) if setup.individuals is None \
            else len(setup.individuals)
        out = scratch.kernel if scratch.kernel is not None and scratch.kernel.shape == (n, n) \
            else None
        done = request.of_source(handle, out, setup.individuals, index, scratch.cancel)
        K, report = done.kernel, done.report
    hit = np.flatnonzero(report.missing_calls)
    counts = dict(zip(index[hit].tolist(), report.missing_calls[hit].tolist()))
    left_out = index[report.marker_use == _native.MARKER_LEFT_OUT]
    return K, RegionDone(_missing.record(setup.missing, report), counts, left_out)


def _settled(handle, index, setup, request, cancel):
    """The region's codes as a kernel of the caller's own sees them: decoded
    and settled (missing calls filled or their markers dropped), markers
    named by their ids in messages."""
    G = _sources.genotypes(handle, individuals=setup.individuals, markers=index,
                           count=setup.count)
    genotypes = _genotypes.Genotypes(G.data, np.ma.getmaskarray(G), G.data)
    genotypes.ids = handle.markers["id"].to_numpy()[index]
    return request.settle(genotypes, cancel)


# Sources opened in a worker process, kept for its later tasks of any scan
# (every read checks that the files are still those opened).
_reopened = functools.lru_cache(maxsize=4)(_sources.reopen)


class SourcePath:
    """A source as it travels to a cluster's workers: its path and the stamp
    of its files. Unpickled there it opens the source again on first use
    (once per process) and refuses, naming the host, files that are not
    those the client opened."""

    def __init__(self, source):
        self.source = source

    def open(self):
        return self.source      # not pickled: still in the client's process

    def __reduce__(self):
        return (_Arrived, (type(self.source), self.source.path, self.source._options,
                           self.source.stamp()))


class _Arrived(SourcePath):
    def __init__(self, kind, path, options, stamp):
        self.kind, self.path, self.options, self.stamp = kind, path, options, stamp

    def open(self):
        try:
            return _reopened(self.kind, self.path, self.options, self.stamp)
        except Exception as err:
            raise type(err)(f"{self.path} cannot be opened on {socket.gethostname()}: "
                            f"{err}") from None

    def __reduce__(self):
        return (_Arrived, (self.kind, self.path, self.options, self.stamp))
