"""What a kernel did with missing calls and with markers whose weights could
not be derived, as the data layer reports it: a record, and the warning
that says it in words."""
from dataclasses import dataclass
from typing import Tuple

import numpy as np

from . import _native
from ._words import count, markers, verb

POLICIES = tuple(_native.MISSING)


@dataclass(frozen=True)
class MissingCalls:
    """What a kernel call did with missing calls. Indices are 0-based
    positions of markers (columns of G, or markers of the selection)."""
    policy: str                  # "pairwise", "mean" or "drop"
    calls: int                   # number of missing calls
    markers: Tuple[int, ...]     # markers that had any missing call
    dropped: Tuple[int, ...]     # markers left out ("drop"); () otherwise


class MissingCallsWarning(UserWarning):
    """Issued when missing calls were handled (per pair, filled, or their
    markers dropped); the details are in .record, a MissingCalls."""

    def __init__(self, message, record):
        super().__init__(message)
        self.record = record


class LeftOutWarning(UserWarning):
    """Issued when underivable="leave_out" left out markers whose weights
    could not be derived; .markers holds their 0-based positions."""

    def __init__(self, message, left_out):
        super().__init__(message)
        self.markers = left_out


def record(policy, report):
    """The MissingCalls of a kernel report, or None when no call was missing
    (or missing="error", which refuses them)."""
    if report.report.total_missing == 0 or policy == "error":
        return None
    hit = tuple(int(k) for k in np.flatnonzero(report.missing_calls))
    dropped = tuple(int(k) for k in np.flatnonzero(report.marker_use == _native.MARKER_DROPPED))
    return MissingCalls(policy, int(report.report.total_missing), hit, dropped)


DONE = {
    "pairwise": lambda n, used: "each pair uses the markers called in both (missing=\"pairwise\")",
    "mean": lambda n, used: f"filled with {verb(n, 'its', 'each')} marker's mean code "
                            "(missing=\"mean\")",
    "drop": lambda n, used: f"{verb(n, 'that marker was', 'those markers were')} left out "
                            f"(missing=\"drop\"), {count(used, 'marker')} kept",
}


def warning(missing, used, columns=None, of_source=False):
    """The MissingCallsWarning of a record; used: the markers the kernel used;
    of_source: the genotypes were chosen from a source, not a matrix G (as the
    data layer words its refusals)."""
    subject = "the genotypes chosen have" if of_source else "G has"
    message = (f"{subject} {count(missing.calls, 'missing call')} at "
               f"{markers(missing.markers, columns)}: "
               f"{DONE[missing.policy](len(missing.markers), used)}")
    return MissingCallsWarning(message, missing)


def left_out_warning(left_out, columns=None):
    return LeftOutWarning(
        f"the weights of {markers(left_out, columns)} cannot be derived (their codes add up to "
        f"0 or less, or beyond the library's 32-bit range): {verb(len(left_out), 'it was', 'they were')} "
        "left out (underivable=\"leave_out\")", left_out)
