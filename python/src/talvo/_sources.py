"""Genotype sources opened by the data layer (a PLINK fileset, a VCF or BCF
file): the native handle, which holds the files open and stamped, the
individuals and markers tables as pandas DataFrames, choosing rows of them,
and decoding.

A source travels to other processes (a Dask worker) as its path and stamp:
it is opened there again, once per process, and refused (FileChangedError,
naming the file) when the files found are not those opened here.
"""
import ctypes
import os
import weakref

import numpy as np

from . import _columns, _interrupt, _native, _words

# Stored under the mask of a missing call (never a genotype code).
MISSING_CODE = -1


class Source:
    """What every source has: .path (absolute), .individuals and .markers
    (DataFrames), genotypes(), and a native handle."""

    format = "source"
    individual_columns = marker_columns = ()

    def __init__(self, handle, path, options=()):
        self._handle = handle
        self._options = options
        self._close = weakref.finalize(self, _native.library().talvo_source_close, handle)
        self.path = path
        self._tables = {}

    @property
    def handle(self):
        return self._handle

    @property
    def individuals(self):
        """The individuals table (a DataFrame; made at the first look)."""
        return self._table(_native.TABLE_INDIVIDUALS)

    @property
    def markers(self):
        """The markers table (a DataFrame; made at the first look)."""
        return self._table(_native.TABLE_MARKERS)

    def count(self, which):
        """Rows of a table, without making its DataFrame."""
        lib = _native.library()
        return (lib.talvo_source_individuals if which == _native.TABLE_INDIVIDUALS
                else lib.talvo_source_markers)(self._handle)

    def _table(self, which):
        if which not in self._tables:   # pandas, and a large .bim's table, only when used
            import pandas as pd
            columns, count = ctypes.POINTER(_native.Column)(), ctypes.c_int32()
            self._call("talvo_source_table", self._handle, which, ctypes.byref(columns),
                       ctypes.byref(count))
            try:
                table = _columns.read_table(columns, count.value)
            except UnicodeDecodeError as err:   # the data layer checks its sources' text
                raise _native.FormatError(
                    f"{self.path}: the {TABLE_WORDS[which]} table holds text that is not UTF-8 "
                    f"(byte {err.object[err.start]:02x}: "
                    f"{err.object[max(0, err.start - 20):err.start + 20]!r})") from None
            self._tables.setdefault(which, pd.DataFrame(
                {name: values for name, (values, _) in table.items()}))
        return self._tables[which]

    def _call(self, name, *arguments):
        _native.call(name, *arguments, plink=self.format == "plink")

    def stamp(self):
        """A token naming the files as they were opened (device, inode, size,
        modification time), which a reopened copy is checked against."""
        room = ctypes.create_string_buffer(_native.STAMP_SIZE)
        self._call("talvo_source_stamp", self._handle, room, _native.STAMP_SIZE)
        return room.value

    def check(self, stamp=None):
        """FileChangedError, naming the file, when a file of the source
        changed since it was opened (or is not the one of `stamp`)."""
        self._call("talvo_source_check", self._handle, stamp)

    def __reduce__(self):
        return (reopen, (type(self), self.path, self._options, self.stamp()))

    def genotypes(self, individuals=None, markers=None, count="A1"):
        """talvo.genotypes(self, ...)."""
        return genotypes(self, individuals=individuals, markers=markers, count=count)

    def __repr__(self):
        chromosomes = list(dict.fromkeys(self.markers["chromosome"]))
        on = (f" on chromosome{'s' if len(chromosomes) > 1 else ''} "
              f"{_some(chromosomes, 10)}" if chromosomes else "")
        counts = (f"{_words.count(len(self.individuals), 'individual')}, "
                  f"{_words.count(len(self.markers), 'marker')}")
        return f"{type(self).__name__}({self.path!r}: {counts}{on})"


def reopen(kind, path, options, stamp):
    """A source opened again (from a pickle, in another process), checked
    against the stamp it was sent with: FileChangedError, naming the file,
    when the files found are not those opened."""
    source = kind.open(path, *options)
    source.check(stamp)
    return source


def absolute_path(path, what):
    """A path argument as an absolute str (workers elsewhere open the same
    files)."""
    if isinstance(path, os.PathLike):
        path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not isinstance(path, str) or not path:
        raise TypeError(what)
    return os.path.abspath(os.path.expanduser(path))


def _some(values, most=5):
    shown = ", ".join(str(v) for v in list(values)[:most])
    return shown + (", ..." if len(values) > most else "")


# --- choosing individuals and markers ----------------------------------

TABLE_WORDS = {_native.TABLE_INDIVIDUALS: "individuals", _native.TABLE_MARKERS: "markers"}


def rows_chosen(source, table, choice):
    """0-based int64 indices of the rows of a table chosen by index, id or
    boolean mask (the data layer checks them)."""
    what = TABLE_WORDS[table]
    if isinstance(choice, (str, bytes)) or np.isscalar(choice):
        choice = [choice]
    values = choice if type(choice).__name__ == "Series" else np.asarray(choice)
    if values.ndim != 1:
        raise ValueError(f"{what} must be a one-dimensional list of indices, ids or "
                         f"True/False values; got an array of shape {values.shape}")
    kind = values.dtype.kind if isinstance(values.dtype, np.dtype) else "O"
    as_mask = kind == "b"
    if as_mask:
        column = _columns.integers(np.asarray(values, dtype=np.int64))
    elif kind in "iufOUS":
        column = _columns.of(values) if kind in "iuf" else _columns.text(
            [os.fsdecode(v) if isinstance(v, bytes) else v for v in np.asarray(values).tolist()])
    else:
        raise TypeError(f"{what} must be indices, ids or True/False values, not "
                        f"{values.dtype} values")
    indices = np.empty(max(len(values), 1), dtype=np.int64)
    written = ctypes.c_int64()
    source._call("talvo_select", source.handle, table, column.pointer, int(as_mask),
                 indices.ctypes.data, ctypes.byref(written), None)
    return indices[:written.value]


def region_markers(source, region):
    """0-based indices (file order) of the markers in a region given as a
    dict {"chromosome", "start", "end"} or a tuple (chromosome, start, end),
    positions 1-based inclusive: the markers a scan's region of the same
    bounds covers."""
    from . import _region_table
    if isinstance(region, dict):
        absent = [k for k in ("chromosome", "start", "end") if k not in region]
        if absent:
            raise ValueError(f"a region in markers needs chromosome, start and end; it "
                             f"lacks {', '.join(absent)}")
        bounds = [region["chromosome"], region["start"], region["end"]]
    else:
        if len(region) != 3:
            raise ValueError("a region in markers is a tuple (chromosome, start, end); "
                             f"got {len(region)} values")
        bounds = list(region)
    resolved = _region_table.from_columns(source, *([value] for value in bounds),
                                          table="a region in markers")
    if resolved.empty[0] == _native.EMPTY_NO_CHROMOSOME:
        raise KeyError(f"a region in markers: {resolved.reasons[0]}")
    return resolved.indices[0]


def markers_chosen(source, markers):
    if isinstance(markers, (dict, tuple)):
        return region_markers(source, markers)
    return rows_chosen(source, _native.TABLE_MARKERS, markers)


def selection(individuals=None, markers=None):
    """A talvo_selection of index arrays (None: all, in order); the arrays
    must live as long as it is used."""
    chosen = _native.Selection()
    if individuals is not None:
        chosen.individuals, chosen.n_individuals = _native.address(individuals), len(individuals)
    if markers is not None:
        chosen.markers, chosen.n_markers = _native.address(markers), len(markers)
    return chosen


def check_count(count):
    if count not in _native.COUNT:
        raise ValueError("count must be 'A1' (copies of allele 1, the .bim's A1 or a VCF's "
                         "ALT) or 'minor' (copies of each marker's minor allele), not "
                         f"{count!r}")
    return _native.COUNT[count]


def genotypes(source, individuals=None, markers=None, count="A1"):
    """Genotype codes of a source as a numpy masked array.

    source: a talvo.PlinkFileset (or a fileset prefix) or a talvo.VcfFile.
    individuals: None (all, in file order), 0-based indices, ids (the
    individuals table's id column) or a boolean mask. markers: None (all),
    0-based indices, ids (the markers table's id column), a boolean mask, or a
    region as a dict {"chromosome", "start", "end"} or a tuple (chromosome,
    start, end), positions 1-based inclusive, chromosomes named as in a scan
    ("chr22" finds 22, "X" finds 23). count: "A1" counts copies of allele 1
    (the .bim's A1, as PLINK's --recode A with --keep-allele-order; a VCF's
    ALT); "minor" counts each marker's minor allele among the selected
    individuals' calls (allele 1 when tied).

    Returns an int32 masked array of shape (individuals, markers), its data
    C-contiguous (the kernels' layout), masked where a call is missing (the
    data there is -1, never a code). Only the selected markers are read."""
    if not isinstance(source, Source):
        from .plink import read_plink
        source = read_plink(source)
    counted = check_count(count)
    who = None if individuals is None else \
        rows_chosen(source, _native.TABLE_INDIVIDUALS, individuals)
    chosen = None if markers is None else markers_chosen(source, markers)
    rows = source.count(_native.TABLE_INDIVIDUALS) if who is None else len(who)
    columns = source.count(_native.TABLE_MARKERS) if chosen is None else len(chosen)
    codes = np.empty((rows, columns), dtype=np.int32)
    mask = np.empty((rows, columns), dtype=np.bool_)
    picked = selection(who, chosen)
    cancel = _interrupt.Cancel()
    _interrupt.call(source._call, "talvo_decode", source.handle, ctypes.byref(picked), counted,
                    _native.INDIVIDUAL_MAJOR, MISSING_CODE, codes.ctypes.data,
                    mask.ctypes.data, None, ctypes.byref(_native.host(cancel=cancel)),
                    cancel=cancel)
    return np.ma.MaskedArray(codes, mask=mask, copy=False)
