"""Missing genotype calls: refused, filled with the marker's mean code, or
their markers dropped; what was done is reported by a MissingCallsWarning."""
import warnings
from dataclasses import dataclass
from typing import Tuple

import numpy as np

from ._words import count, marker, markers, verb

POLICIES = ("error", "mean", "drop")


@dataclass(frozen=True)
class MissingCalls:
    """What a kernel call did with missing calls. Indices are 0-based
    positions of markers (columns of G)."""
    policy: str                  # "mean" or "drop"
    calls: int                   # number of missing calls
    markers: Tuple[int, ...]     # markers that had any missing call
    dropped: Tuple[int, ...]     # markers left out ("drop"); () for "mean"


class MissingCallsWarning(UserWarning):
    """Issued when missing calls were filled or their markers dropped; the
    details are in .record, a MissingCalls."""

    def __init__(self, message, record):
        super().__init__(message)
        self.record = record


def apply(genotypes, policy, stacklevel):
    """The codes the kernel is to see, and the kept marker positions (None:
    all of them). Warns with a MissingCallsWarning when calls were handled,
    `stacklevel` frames up from here."""
    codes, kept, record, message = settle(genotypes, policy)
    if record is not None:
        warnings.warn(MissingCallsWarning(message, record), stacklevel=stacklevel)
    return codes, kept


def settle(genotypes, policy):
    """apply() without the warning: (codes, kept, MissingCalls record or
    None, the warning's message or None), for callers that report what was
    done their own way (a region scan, from many threads at once)."""
    if policy not in POLICIES:
        raise ValueError(f'missing must be "error", "mean" or "drop", not {policy!r}')
    codes, missing, columns = genotypes.codes, genotypes.missing, genotypes.columns
    if missing is None:
        return codes, None, None, None
    calls = int(missing.sum())
    hit = np.flatnonzero(missing.any(axis=0))
    if policy == "error":
        i, k = np.argwhere(missing)[0]
        raise ValueError(
            f"G has {count(calls, 'missing call')} at {markers(hit, columns)} "
            f"(first: individual {i} at marker {marker(k, columns)}). Choose missing=\"mean\" to fill "
            "each with its marker's mean code, or missing=\"drop\" to leave out the "
            f"{verb(len(hit), 'marker', 'markers')} that {verb(len(hit), 'has', 'have')} them")
    if policy == "mean":
        codes = _fill_with_means(codes, missing, hit, columns)
        kept, dropped = None, ()
        done = f"filled with {verb(len(hit), 'its', 'each')} marker's mean code (missing=\"mean\")"
    else:
        kept = np.flatnonzero(~missing.any(axis=0))
        if kept.size == 0:
            raise ValueError(
                f"every marker of G has a missing call ({count(calls, 'call')} in all), "
                "so missing=\"drop\" would leave none: use missing=\"mean\", or fill them")
        codes = np.ascontiguousarray(codes[:, kept])
        dropped = tuple(int(k) for k in hit)
        done = (f"{verb(len(hit), 'that marker was', 'those markers were')} left out "
                f"(missing=\"drop\"), {count(kept.size, 'marker')} kept")
    record = MissingCalls(policy, calls, tuple(int(k) for k in hit), dropped)
    return (codes, kept, record,
            f"G has {count(calls, 'missing call')} at {markers(hit, columns)}: {done}")


def _fill_with_means(codes, missing, hit, columns):
    """Each missing call of the markers `hit` replaced by the mean of that
    marker's called codes rounded to the nearest code, ties to the larger:
    floor((2s + c) / (2c)) for the sum s of the c called codes, in integers."""
    sub = codes[:, hit].astype(np.int64)
    gone = missing[:, hit]
    called = (~gone).sum(axis=0)
    empty = hit[called == 0]
    if empty.size:
        raise ValueError(
            f"{markers(empty, columns)} {verb(empty.size, 'has', 'have')} no called "
            "individual, so missing=\"mean\" has no mean code to fill in: use "
            "missing=\"drop\" to leave such markers out")
    sums = np.where(gone, 0, sub).sum(axis=0)
    means = (2 * sums + called) // (2 * called)
    filled = np.array(codes, dtype=np.int32, order="C")   # never the caller's array
    rows, cols = np.nonzero(gone)
    filled[rows, hit[cols]] = means[cols]
    return filled
