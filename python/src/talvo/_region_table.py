"""The regions of a scan, resolved by the data layer against a source's
markers: from a table (its columns passed as they are), from a BED file, or
cut as sliding windows along each chromosome. The rules (chromosome names,
bounds, BED lines, windows) are the data layer's, the same for R.

The result: the regions table (chromosome, start, end, name, markers, then
any further columns of the caller's table), positions 1-based and inclusive
as in a .bim file, the indices of each region's markers in the source (file
order) and, for a region without markers, why.
"""
import ctypes
import numbers
import os

import numpy as np

from . import _columns, _native

COLUMNS = ["chromosome", "start", "end", "name", "markers"]


class Resolved:
    """A regions object's table, marker indices and empty-region reasons."""

    def __init__(self, source, handle, further=None):
        lib = _native.library()
        try:
            columns, count = ctypes.POINTER(_native.Column)(), ctypes.c_int32()
            _native.call("talvo_regions_table", handle, ctypes.byref(columns), ctypes.byref(count))
            # the caller's own text comes back as it was given
            cells = _columns.read_table(columns, count.value, "surrogateescape")
            indices, offsets = ctypes.POINTER(ctypes.c_int64)(), ctypes.POINTER(ctypes.c_int64)()
            _native.call("talvo_regions_markers", handle, ctypes.byref(indices),
                         ctypes.byref(offsets))
            n = lib.talvo_regions_count(handle)
            bounds = np.ctypeslib.as_array(offsets, (n + 1,)).copy()
            flat = np.ctypeslib.as_array(indices, (int(bounds[-1]),)).copy() if bounds[-1] \
                else np.empty(0, dtype=np.int64)
        finally:
            lib.talvo_regions_free(handle)
        self.indices = np.split(flat, bounds[1:-1])
        self.reasons = list(cells["reason"][0])    # None for a region with markers
        self.empty = cells["empty"][0]
        import pandas as pd
        table = pd.DataFrame({c: cells[c][0] for c in COLUMNS})
        if further is not None and len(further.columns):
            table = pd.concat([table, further.reset_index(drop=True)], axis=1)
        self.table = table

    def __iter__(self):     # table, indices = resolved
        return iter((self.table, self.indices))


def from_columns(source, chromosome, start, end, name=None, further=None, table=None):
    """Regions of columns (sequences, numpy arrays or pandas Series). table:
    what messages call a one-row table, or None for the regions argument."""
    columns = [_columns.of(values) for values in (chromosome, start, end)]
    names = None if name is None else _columns.of(name)
    handle = ctypes.c_void_p()
    _native.call("talvo_regions_from_columns", source.handle, *(c.pointer for c in columns),
                 None if names is None else names.pointer,
                 None if table is None else table.encode("utf-8"), None, ctypes.byref(handle))
    return Resolved(source, handle, further)


def from_table(source, regions):
    """Regions of a table with columns chromosome, start, end (1-based,
    inclusive) and optionally name; its further columns are kept."""
    import pandas as pd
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
    further = regions[[c for c in regions.columns if c not in COLUMNS]]
    return from_columns(source, regions["chromosome"], regions["start"], regions["end"],
                        regions["name"] if "name" in regions.columns else None, further)


def from_bed(source, path):
    """Regions of a BED file (plain, gzip, bzip2 or xz): chromosome, start,
    end (0-based, half-open), an optional 4th column name."""
    handle = ctypes.c_void_p()
    _native.call("talvo_regions_from_bed", source.handle, os.fsencode(os.fspath(path)), None,
                 ctypes.byref(handle))
    return Resolved(source, handle)


def windows(source, window, step, unit):
    """Sliding windows of `window` markers or base pairs, one every `step`
    (None: the window), along each chromosome."""
    if unit not in _native.UNIT:
        raise ValueError(f"unit must be 'markers' or 'bp', not {unit!r}")
    step = window if step is None else step
    for value, what in ((window, "window"), (step, "step")):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
            raise ValueError(f"{what} must be a whole number of at least 1, not {value!r}")
    handle = ctypes.c_void_p()
    _native.call("talvo_regions_windows", source.handle, float(window), float(step),
                 _native.UNIT[unit], None, ctypes.byref(handle))
    return Resolved(source, handle)


def resolve(source, regions, window, step, unit):
    """The Resolved regions a scan was given."""
    if regions is not None:
        if window is not None or step is not None:
            raise ValueError("window= and step= cut sliding windows; they do not go with "
                             "regions= (give one or the other)")
        if isinstance(regions, (str, bytes, os.PathLike)):
            return from_bed(source, regions)
        return from_table(source, regions)
    if window is None:
        raise ValueError("give regions= (a table with chromosome, start, end, or the path "
                         "of a BED file) or window= for sliding windows")
    return windows(source, window, step, unit)


def chromosome_key(label):
    """A chromosome name as PLINK reads it ("chr22" -> "22", "X" -> "23")."""
    key = ctypes.create_string_buffer(len(label.encode("utf-8", "surrogateescape")) + 8)
    _native.call("talvo_chromosome_key", label.encode("utf-8", "surrogateescape"), key,
                 len(key))
    return key.value.decode("utf-8", "surrogateescape")
