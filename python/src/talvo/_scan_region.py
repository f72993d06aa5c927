"""One region of a scan, where it runs: in this process or on a worker.

A task reads its regions' genotypes, settles their missing calls, computes
each kernel and calls FUN; it returns outcomes, never raises for a region's
failure. A worker elsewhere opens the fileset itself from its path (once
per process while the files are unchanged); only outcomes travel back.
"""
import functools
import os
import pickle
import socket
import sys
import threading
import traceback

import numpy as np

from . import _checks, _genotypes, _missing, _words
from ._travel import SharedSetup
from .kernels import PREPARED


class Setup:
    """What every region needs besides its markers (travels to workers)."""

    def __init__(self, kernel, FUN, missing, count, kwargs, individuals=None):
        self.kernel, self.FUN, self.missing = kernel, FUN, missing
        self.count, self.kwargs = count, kwargs
        self.individuals = individuals      # 0-based indices, or None for all


class Scratch:
    """A kernel buffer to reuse for the next region of the same size, and
    the scan's cancel flag (set on Ctrl-C; native calls poll it)."""
    kernel = None

    def __init__(self, cancel=None):
        self.cancel = cancel


class ThreadScratch(Scratch, threading.local):
    """One kernel buffer per thread, the scan's one cancel flag."""


def success(value, missing):
    return (True, value, missing, "")


def failure(error, tb):
    return (False, error, None, tb or "")


def scan_task(source, items, setup, scratch=None):
    """Outcomes of some regions: (True, FUN's result, missing-call counts,
    "") or (False, the exception, None, its traceback as text). Never raises
    for a region's failure."""
    try:
        handle = source.open() if isinstance(source, FilesetPath) else source
        setup = setup.load() if isinstance(setup, SharedSetup) else setup
    except Exception as err:
        return [failure(err, "") for _ in items]
    scratch = scratch if scratch is not None else Scratch()
    done = [_scan_one(handle, region, index, setup, scratch) for _, region, index in items]
    if isinstance(source, FilesetPath):    # the outcomes travel back: make them able to
        done = [_portable(outcome) for outcome in done]
    return done


def _scan_one(handle, region, index, setup, scratch):
    from . import plink
    try:
        G = plink.genotypes(handle, individuals=setup.individuals, markers=index,
                            count=setup.count)
        K, record, counts = _kernel(G, handle, index, setup, scratch)
        region = dict(region, missing=record)
        references = sys.getrefcount(K)
        value = setup.FUN(K, region, **setup.kwargs)
        # A kernel that FUN kept (in its result, a view, anywhere) is not reused.
        scratch.kernel = K if sys.getrefcount(K) <= references and _reusable(K) else None
        return success(value, counts)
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
    ok, value, counts, tb = outcome
    if ok:
        return outcome
    try:
        pickle.dumps(value)
    except Exception:
        value = RuntimeError(f"{type(value).__name__}: {value}")
    return (ok, value, counts, tb)


def _kernel(G, handle, index, setup, scratch):
    """(kernel, MissingCalls record or None, {fileset marker: missing calls}).

    The missing-call policy is settled here rather than in the kernel call,
    so that what was done is reported once for the scan, not as a warning
    per region from whichever thread ran it. The genotypes carry the
    markers' ids as column labels, so that messages name the markers as the
    fileset does."""
    genotypes = _genotypes.read(G)
    genotypes.columns = handle.markers["id"].to_numpy()[index]
    _checks.genotype_codes_only(genotypes, "genotype")
    codes, kept, record, _ = _missing.settle(genotypes, setup.missing)
    counts = {}
    if genotypes.missing is not None:
        per_marker = genotypes.missing.sum(axis=0)
        hit = np.flatnonzero(per_marker)
        counts = dict(zip(index[hit].tolist(), per_marker[hit].tolist()))
    if callable(setup.kernel):
        return setup.kernel(codes), record, counts
    n = codes.shape[0]
    out = scratch.kernel if scratch.kernel is not None and scratch.kernel.shape == (n, n) \
        else None
    K = PREPARED[setup.kernel](genotypes, codes, kept, out=out)
    return (K[0] if setup.kernel == "weighted_ibs" else K), record, counts


FILES = (".bed", ".bim", ".fam")


class FilesetPath:
    """A fileset named by its absolute path, with the counts the client saw,
    so that a worker seeing other files says so instead of scanning them."""

    def __init__(self, handle):
        self.prefix = os.path.abspath(os.fspath(handle.prefix))
        self.individuals = len(handle.individuals)
        self.markers = len(handle.markers)

    def open(self):
        try:
            stamp = tuple((os.stat(self.prefix + e).st_size, os.stat(self.prefix + e).st_mtime_ns)
                          for e in FILES)
            handle = _open_fileset(self.prefix, stamp)
        except Exception as err:
            raise type(err)(f"the fileset {self.prefix} cannot be opened on "
                            f"{socket.gethostname()}: {err}") from None
        seen = (len(handle.individuals), len(handle.markers))
        if seen != (self.individuals, self.markers):
            raise ValueError(
                f"the fileset {self.prefix} on {socket.gethostname()} has "
                f"{_words.count(seen[0], 'individual')} and "
                f"{_words.count(seen[1], 'marker')}, the client's {self.individuals} "
                f"and {self.markers}: every worker must see the same files")
        return handle


@functools.lru_cache(maxsize=4)
def _open_fileset(prefix, stamp):
    """Filesets opened in this process, reused by later tasks of any scan
    while their files are unchanged (stamp: sizes and modification times)."""
    from . import plink
    return plink.read_plink(prefix)
