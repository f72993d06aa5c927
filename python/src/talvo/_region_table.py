"""The regions of a scan, resolved against a fileset's markers.

Every region becomes one row of a table (chromosome, start, end, name,
markers), positions 1-based and inclusive as in a .bim file, together with
the indices of its markers in the fileset. Regions come from a table, from a
BED file, or are cut as sliding windows along each chromosome.

A region of a table or a BED file holds every marker of its chromosome whose
position lies in [start, end]; chromosomes are compared as PLINK names them
(chromosome_key), so "chr22" in a BED file finds the markers of "22". A window holds the markers it was cut from:
`window` consecutive markers in position order (unit "markers"), or the
markers whose positions lie in its base-pair span (unit "bp").
"""
import bz2
import gzip
import lzma
import math
import numbers
import os
import re

import numpy as np
import pandas as pd

COLUMNS = ["chromosome", "start", "end", "name", "markers"]
INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1


def _plural(n, what):
    return f"{n} {what}{'' if n == 1 else 's'}"


def default_name(chromosome, start, end):
    return f"{chromosome}:{start}-{end}"


_NUMBERED = {"X": "23", "Y": "24", "XY": "25", "M": "26", "MT": "26"}


def chromosome_key(label):
    """A chromosome as PLINK reads it: no "chr" prefix or leading zeros, and
    X, Y, XY, MT as 23 to 26."""
    key = label.strip()
    if key[:3].lower() == "chr":
        key = key[3:]
    key = key.upper()
    if key.isdigit():
        key = key.lstrip("0") or "0"
    return _NUMBERED.get(key, key)


def _chromosome_label(value):
    """Chromosome as the text it has in a .bim file: 22, not 22.0."""
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real) and float(value).is_integer():
        return str(int(value))
    return str(value)


class _Markers:
    """A fileset's markers grouped by chromosome, each group in position
    order (ties in file order), chromosomes in order of first appearance."""

    def __init__(self, markers):
        # One key per distinct label: a .bim has few chromosomes, many markers.
        code, distinct = pd.factorize(pd.Series(markers["chromosome"]).to_numpy(), sort=False)
        labels = [_chromosome_label(c) for c in distinct]
        keys = [chromosome_key(c) for c in labels]
        position = np.asarray(markers["position"], dtype=np.int64)
        self.chromosomes = list(dict.fromkeys(keys))
        self.by_chromosome, self.label = {}, {}
        for c in self.chromosomes:
            index = np.flatnonzero(np.isin(code, [i for i, k in enumerate(keys) if k == c]))
            order = np.argsort(position[index], kind="stable")
            self.by_chromosome[c] = (index[order], position[index][order])
            self.label[c] = labels[code[index[order][0]]]

    def within(self, chromosome, start, end):
        """Indices (file order) of the markers in [start, end] of a chromosome."""
        key = chromosome_key(chromosome)
        if key not in self.by_chromosome:
            return np.empty(0, dtype=np.int64)
        index, position = self.by_chromosome[key]
        lo = np.searchsorted(position, start, side="left")
        hi = np.searchsorted(position, end, side="right")
        return np.sort(index[lo:hi])


def _whole(value, what, where):
    """value as an int, or ValueError naming where it came from."""
    if isinstance(value, (bool, np.bool_)) or value is None:
        raise ValueError(f"{where}: {what} must be a whole number, not {value!r}")
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real) and math.isfinite(value) and float(value).is_integer():
        return int(value)
    raise ValueError(f"{where}: {what} must be a whole number, not {value!r}")


def _table(rows, indices, further=None):
    """The regions table: the standard columns, then any further columns of
    the caller's table."""
    table = pd.DataFrame(rows, columns=COLUMNS[:4])
    table["markers"] = np.array([len(i) for i in indices], dtype=np.int64)
    for column in ("start", "end"):
        # A bound past every position (end = 2**70) is fine; a column that
        # holds one keeps the numbers as Python ints.
        if all(INT64_MIN <= v <= INT64_MAX for v in table[column]):
            table[column] = table[column].astype(np.int64)
        else:
            table[column] = table[column].astype(object)
    if further is not None and len(further.columns):
        table = pd.concat([table, further.reset_index(drop=True)], axis=1)
    return table, indices


def from_table(markers, regions):
    """Regions of a table with columns chromosome, start, end (1-based,
    inclusive) and optionally name."""
    if not isinstance(regions, pd.DataFrame):
        try:
            regions = pd.DataFrame(regions)
        except (TypeError, ValueError) as err:
            raise TypeError("regions must be a table (a pandas DataFrame, or what "
                            "DataFrame() accepts) with columns chromosome, start, end "
                            f"and optionally name, or the path of a BED file: {err}") from None
    absent = [c for c in ("chromosome", "start", "end") if c not in regions.columns]
    if absent:
        raise ValueError(f"the regions table has no column {', '.join(absent)}; it needs "
                         "chromosome, start, end (1-based, inclusive) and optionally name "
                         f"(it has {', '.join(map(str, regions.columns)) or 'none'})")
    if len(regions) == 0:
        raise ValueError("the regions table has no rows: there is nothing to scan")
    names = regions["name"] if "name" in regions.columns else [None] * len(regions)
    rows = []
    for row, (chromosome, start, end, name) in enumerate(
            zip(regions["chromosome"], regions["start"], regions["end"], names)):
        where = f"regions row {row}"
        if chromosome is None or (not isinstance(chromosome, str) and pd.isna(chromosome)):
            raise ValueError(f"{where}: the chromosome is missing")
        chromosome = _chromosome_label(chromosome)
        start = _whole(start, "start", where)
        end = _whole(end, "end", where)
        if end < start:
            raise ValueError(f"{where}: end {end} is before start {start} (positions are "
                             "1-based and inclusive: a region of one position has "
                             "start = end)")
        rows.append((chromosome, start, end, _name(name, chromosome, start, end)))
    further = regions[[c for c in regions.columns if c not in COLUMNS]]
    return _resolve(markers, rows, further)


def _name(name, chromosome, start, end):
    if name is None or (not isinstance(name, str) and pd.isna(name)) or str(name) == "":
        return default_name(chromosome, start, end)
    return str(name)


def _resolve(markers, rows, further=None):
    grouped = _Markers(markers)
    indices = [grouped.within(c, s, e) for c, s, e, _ in rows]
    return _table(rows, indices, further)


# Lines that hold no region: blank, comments (#), track and browser lines,
# each maybe indented.
_BED_HEADER = re.compile(r"\s*($|#|track\b|browser\b)")

# Compressed files known by their first bytes, as R's file() knows them.
_COMPRESSED = ((b"\x1f\x8b", gzip.open), (b"BZh", bz2.open), (b"\xfd7zXZ\x00", lzma.open))


def _open_text(path):
    with open(path, "rb") as raw:
        head = raw.read(6)
    opener = next((o for magic, o in _COMPRESSED if head.startswith(magic)), open)
    return opener(path, "rt")


def from_bed(markers, path):
    """Regions of a BED file: chromosome, start, end (0-based, half-open: BED
    start s and end e cover positions s+1..e), an optional 4th column name.
    Blank lines, comments (#) and track/browser lines are skipped; gzip,
    bzip2 and xz files are read as they are."""
    path = os.fspath(path)
    rows = []
    with _open_text(path) as bed:
        for number, line in enumerate(bed, start=1):
            line = line.rstrip("\r\n")
            if _BED_HEADER.match(line):
                continue
            fields = line.split("\t") if "\t" in line else line.split()
            where = f"{path}, line {number}"
            if len(fields) < 3:
                raise ValueError(f"{where}: a BED line needs chromosome, start and end; "
                                 f"got {_plural(len(fields), 'field')}: {line!r}")
            start, end = (_bed_coordinate(f, what, where)
                          for f, what in ((fields[1], "start"), (fields[2], "end")))
            if end <= start:
                raise ValueError(f"{where}: end {end} is not after start {start} (BED "
                                 "intervals are half-open: start s, end e cover "
                                 "positions s+1 to e)")
            chromosome = fields[0]
            name = fields[3] if len(fields) > 3 and fields[3] != "." else None
            rows.append((chromosome, start + 1, end, _name(name, chromosome, start + 1, end)))
    if not rows:
        raise ValueError(f"the BED file {path} has no regions")
    return _resolve(markers, rows)


def _bed_coordinate(text, what, where):
    try:
        value = int(text)
    except ValueError:
        raise ValueError(f"{where}: {what} {text!r} is not a whole number") from None
    if value < 0:
        raise ValueError(f"{where}: {what} {value} is negative")
    return value


def _window_size(value, what):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) \
            or value < 1:
        raise ValueError(f"{what} must be a positive whole number, not {value!r}")
    return int(value)


def windows(markers, window, step, unit):
    """Sliding windows along each chromosome.

    unit "markers": window k holds markers k*step .. k*step + window - 1 of
    the chromosome (in position order), the last one cut at the chromosome's
    end; no window starts after the first one that reaches the end.
    unit "bp": window k spans [p0 + k*step, p0 + k*step + window - 1] from the
    chromosome's first position p0, for every start up to its last position;
    windows without markers are skipped."""
    window = _window_size(window, "window")
    step = window if step is None else _window_size(step, "step")
    if unit not in ("markers", "bp"):
        raise ValueError(f"unit must be 'markers' or 'bp', not {unit!r}")
    grouped = _Markers(markers)
    if not grouped.chromosomes:
        raise ValueError("the fileset has no markers: there are no windows to cut")
    rows, indices = [], []
    for chromosome in grouped.chromosomes:
        index, position = grouped.by_chromosome[chromosome]
        cut = _marker_windows if unit == "markers" else _bp_windows
        label = grouped.label[chromosome]
        for start, end, lo, hi in cut(position, window, step):
            rows.append((label, start, end, default_name(label, start, end)))
            indices.append(np.sort(index[lo:hi]))
    return _table(rows, indices)


def _last_window(span, window, step):
    """The number of the first window that reaches the end of a span of
    length span (0 if the first does)."""
    return max(0, -(-(span - window) // step))


def _marker_windows(position, window, step):
    n = len(position)
    last = min(_last_window(n, window, step), (n - 1) // step)
    for k in range(last + 1):
        lo, hi = k * step, min(k * step + window, n)
        yield int(position[lo]), int(position[hi - 1]), lo, hi


def _bp_windows(position, window, step):
    first, last = int(position[0]), int(position[-1])
    k = np.arange((last - first) // step + 1, dtype=np.int64)
    start = first + k * step
    end = start + (window - 1)
    lo = np.searchsorted(position, start, side="left")
    hi = np.searchsorted(position, end, side="right")
    for s, e, a, b in zip(start, end, lo, hi):
        if b > a:
            yield int(s), int(e), int(a), int(b)


def resolve(markers, regions, window, step, unit):
    """(table, marker indices per region) for the regions a scan was given."""
    if regions is not None:
        if window is not None or step is not None:
            raise ValueError("window= and step= cut sliding windows; they do not go with "
                             "regions= (give one or the other)")
        if isinstance(regions, (str, os.PathLike)):
            return from_bed(markers, regions)
        return from_table(markers, regions)
    if window is None:
        raise ValueError("give regions= (a table with chromosome, start, end, or the path "
                         "of a BED file) or window= for sliding windows")
    return windows(markers, window, step, unit)
