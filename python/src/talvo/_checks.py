"""Checking inputs before they reach the library, which checks nothing.

A genotype array is converted at most once, to the C-contiguous int32 array
of shape (N, M) that the library reads (one row per individual); an array
that already is one is passed as it is, without a copy.
"""
import warnings

import numpy as np

INT32_MAX = np.iinfo(np.int32).max
INT32_MIN = np.iinfo(np.int32).min


def _first(bad):
    """'row 3, column 7' of the first True cell."""
    i, k = np.argwhere(bad)[0]
    return f"row {i}, column {k}"


def _count(n, what):
    return f"{n} {what}{'' if n == 1 else 's'}"


def genotype_codes(G):
    """G as a C-contiguous int32 (N, M) array, or ValueError/TypeError."""
    if isinstance(G, np.ma.MaskedArray) and np.ma.getmask(G).any():
        raise ValueError(f"G has {_count(int(np.ma.getmask(G).sum()), 'masked call')}: "
                         "fill the missing calls before computing kernels")
    a = np.asarray(G)
    if a.ndim != 2:
        raise ValueError("G must be 2-dimensional, one row per individual and one "
                         f"column per marker; got shape {a.shape}")
    if a.dtype.kind not in "iuf":
        raise TypeError(f"G must hold integer genotype codes (0, 1, 2), not {a.dtype}")
    n, m = a.shape
    if m == 0:
        raise ValueError("G has no markers (0 columns): the kernels need at least one")
    if n > INT32_MAX or m > INT32_MAX:
        raise ValueError(f"G has shape {a.shape}; both sides must fit a 32-bit count")
    if a.dtype.kind == "f":
        missing = np.isnan(a)
        if missing.any():
            raise ValueError(
                f"G has {_count(int(missing.sum()), 'missing genotype call')} (NaN, "
                f"first at {_first(missing)}) among {a.size}: the kernels need a "
                "code at every marker. Fill them first (for example with the "
                "marker's rounded mean code) or drop the markers that have them")
        _refuse(np.isinf(a), a, "infinite value")
        _refuse(np.trunc(a) != a, a, "non-whole value",
                "; genotype codes count allele copies: 0, 1 or 2")
    if a.dtype.kind == "f" or a.dtype.itemsize > 4 or a.dtype == np.uint32:
        _refuse((a < INT32_MIN) | (a > INT32_MAX), a,
                "value outside the 32-bit integer range")
    codes = np.ascontiguousarray(a, dtype=np.int32)
    odd = (codes < 0) | (codes > 2)
    if odd.any():
        warnings.warn(
            f"G has {_count(int(odd.sum()), 'code')} outside 0, 1, 2 (first at "
            f"{_first(odd)}: {a[tuple(np.argwhere(odd)[0])]}); they enter the kernels "
            "as they are. If they stand for missing calls, fill them first",
            stacklevel=3)
    return codes


def _refuse(bad, a, what, hint=""):
    if bad.any():
        raise ValueError(f"G has {_count(int(bad.sum()), what)} (first at "
                         f"{_first(bad)}: {a[tuple(np.argwhere(bad)[0])]}){hint}")


def marker_weights(weights, m):
    """Supplied weights as float64: M finite numbers with a non-zero total."""
    w = np.asarray(weights)
    if w.dtype.kind not in "iuf":
        raise TypeError(f"weights must be numbers, not {w.dtype}")
    if w.shape != (m,):
        raise ValueError(f"weights has shape {w.shape} but G has {_count(m, 'marker')}: "
                         "give one weight per marker (column of G)")
    w = np.ascontiguousarray(w, dtype=np.float64)
    for bad, what in ((np.isnan(w), "missing (NaN) weight"),
                      (np.isinf(w), "infinite weight")):
        if bad.any():
            raise ValueError(f"weights has {_count(int(bad.sum()), what)} "
                             f"(first at position {int(np.argmax(bad))})")
    if w.sum() == 0:
        raise ValueError("weights sum to zero: the weighted kernel divides by their total")
    return w


def check_derivable(codes):
    """Derived weights are sqrt(2M) / sqrt(column sum): a marker whose codes
    sum to zero or less would get an infinite or NaN weight and turn every
    kernel value into NaN."""
    bad = np.flatnonzero(codes.sum(axis=0, dtype=np.int64) <= 0)
    if bad.size:
        shown = ", ".join(str(k) for k in bad[:5]) + (", ..." if bad.size > 5 else "")
        raise ValueError(
            f"cannot derive weights: {_count(bad.size, 'marker')} (columns {shown}) "
            "have codes that sum to zero or less (every individual has code 0 "
            "there), which gives an infinite weight and a kernel of NaN. Drop "
            "these markers, which tell no pair apart, or pass weights")
