"""Reading PLINK 1 binary filesets (.bed/.bim/.fam).

The native reader (talvo_data.so) checks every .fam and .bim line and the
.bed header and size, and decodes the selected markers' bytes straight into
an int32 (individuals, markers) array, the layout the kernels take. The text
tables are then read with pandas, which only ever sees lines the reader
accepted. Indices are 0-based.
"""
import csv
import ctypes
import os
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from . import _data_library as native
from . import _region_table
from . import _words

FAM_COLUMNS = ("family", "id", "father", "mother", "sex", "phenotype")
BIM_COLUMNS = ("chromosome", "id", "cM", "position", "A1", "A2")
# Stored under the mask of a missing call (never a genotype code).
MISSING_CODE = -1


class PlinkFormatError(ValueError):
    """A file of a PLINK fileset is not valid (corrupt, truncated, mismatched)."""


def _raise(status, message):
    text = message.value.decode("utf-8", "replace")
    kind = {native.NOT_FOUND: FileNotFoundError, native.IO_ERROR: OSError,
            native.CORRUPT: PlinkFormatError, native.NO_MEMORY: MemoryError}
    raise kind.get(status, ValueError)(text)


def _call(name, *args):
    message = ctypes.create_string_buffer(native.MESSAGE_SIZE)
    status = getattr(native.library(), name)(*args, message, native.MESSAGE_SIZE)
    if status != 0:
        _raise(status, message)


def _fileset_prefix(prefix):
    """The prefix as an absolute path (workers elsewhere open the same files);
    a name ending in .bed, .bim or .fam stands for its fileset."""
    if isinstance(prefix, os.PathLike):
        prefix = os.fspath(prefix)
    if not isinstance(prefix, str) or not prefix:
        raise TypeError("prefix must be a file name without extension, such as "
                        "'data/study' for data/study.bed, .bim and .fam")
    prefix = os.path.expanduser(prefix)
    stem, extension = os.path.splitext(prefix)
    if extension in (".bed", ".bim", ".fam") and os.path.isfile(prefix):
        prefix = stem
    return os.path.abspath(prefix)


def _rows(prefix, table):
    rows = ctypes.c_int64(0)
    _call("talvo_plink_table_rows", os.fsencode(prefix), table, ctypes.byref(rows))
    return rows.value


def _read_table(path, columns, rows):
    table = pd.read_csv(path, sep=r"\s+", header=None, names=list(columns), dtype=str,
                        quoting=csv.QUOTE_NONE, na_filter=False, engine="c")
    if len(table) != rows:
        raise PlinkFormatError(f"{path}: read {len(table)} lines where {rows} were "
                               "counted; was it changed while it was read?")
    return table


@dataclass(eq=False)  # DataFrames have no single truth value: identity it is
class PlinkFileset:
    """An opened PLINK fileset: its prefix (absolute), the individuals of the
    .fam (family, id, father, mother, sex, phenotype) and the markers of the
    .bim (chromosome, id, cM, position, A1, A2) as pandas DataFrames. It holds
    no open file, so it can be sent to other processes."""
    prefix: str
    individuals: pd.DataFrame
    markers: pd.DataFrame
    # The markers by chromosome, made for the first region asked for.
    _by_chromosome: object = field(default=None, init=False, repr=False, compare=False)

    def genotypes(self, individuals=None, markers=None, count="A1"):
        """talvo.genotypes(self, ...)."""
        return genotypes(self, individuals=individuals, markers=markers, count=count)

    def __repr__(self):
        chromosomes = list(pd.unique(self.markers["chromosome"]))
        on = (f" on chromosome{'s' if len(chromosomes) > 1 else ''} "
              f"{_some(chromosomes, 10)}" if chromosomes else "")
        counts = (f"{_words.count(len(self.individuals), 'individual')}, "
                  f"{_words.count(len(self.markers), 'marker')}")
        return f"PlinkFileset({self.prefix!r}: {counts}{on})"


def read_plink(prefix):
    """Opens the PLINK 1 fileset prefix.bed/.bim/.fam (SNP-major .bed) after
    checking every .fam and .bim line and the .bed's header and size.

    Raises FileNotFoundError for a missing file and talvo.PlinkFormatError
    (a ValueError) for a corrupt one. Returns a talvo.PlinkFileset."""
    prefix = _fileset_prefix(prefix)
    n = _rows(prefix, native.FAM)
    m = _rows(prefix, native.BIM)
    fam = _read_table(prefix + ".fam", FAM_COLUMNS, n)
    fam["sex"] = fam["sex"].astype(np.int32)
    fam["phenotype"] = fam["phenotype"].replace("NA", "nan").astype(np.float64)
    bim = _read_table(prefix + ".bim", BIM_COLUMNS, m)
    bim["cM"] = bim["cM"].astype(np.float64)
    bim["position"] = bim["position"].astype(np.int64)
    _call("talvo_plink_check_bed", os.fsencode(prefix), n, m)
    return PlinkFileset(prefix, fam, bim)


def _some(values, most=5):
    shown = ", ".join(str(v) for v in list(values)[:most])
    return shown + (", ..." if len(values) > most else "")


def _rows_chosen(choice, ids, what):
    """0-based int64 indices of the table rows chosen by index, id or mask."""
    n = len(ids)
    if isinstance(choice, (str, bytes)) or np.isscalar(choice):
        choice = [choice]
    values = np.asarray(choice)
    if values.ndim != 1:
        raise ValueError(f"{what} must be a one-dimensional list of indices, ids or "
                         f"True/False values; got an array of shape {values.shape}")
    if values.dtype == bool:
        if len(values) != n:
            raise ValueError(f"{what} as True/False needs one value for each of the {n} "
                             f"{what}; got {len(values)}")
        return np.flatnonzero(values).astype(np.int64)
    if values.size == 0:
        return np.empty(0, dtype=np.int64)
    if np.issubdtype(values.dtype, np.integer):
        bad = (values < 0) | (values >= n)
        if bad.any():
            k = int(bad.sum())
            raise IndexError(f"{what} has {k} {'index' if k == 1 else 'indices'} outside "
                             f"0 to {n - 1} (0-based): {_some(values[bad])}")
        return values.astype(np.int64)
    if values.dtype.kind in "OUS":
        labels = pd.Index(ids)
        wanted = pd.Index(values.astype(str))
        repeated = set(labels[labels.duplicated()])
        twice = [w for w in wanted.unique() if w in repeated]
        if twice:
            raise ValueError(f"{what} names {what} whose id the fileset has more than "
                             f"once: {_some(twice)}; choose them by index instead")
        # No wanted id is repeated, so each finds one row or none (-1).
        at = labels.get_indexer_for(wanted)
        unknown = wanted[at < 0].unique()
        if len(unknown):
            raise KeyError(f"{what} names {len(unknown)} {what[:-1] if len(unknown) == 1 else what}"
                           f" not in the fileset: {_some(unknown)}")
        return np.asarray(at, dtype=np.int64)
    raise TypeError(f"{what} must be indices, ids or True/False values, not "
                    f"{values.dtype} values")


def _region_markers(region, fileset):
    """0-based indices of the markers in (chromosome, start, end), positions
    1-based inclusive as in the .bim, in file order: the markers a scan's
    region of the same bounds covers."""
    if isinstance(region, dict):
        missing = [k for k in ("chromosome", "start", "end") if k not in region]
        if missing:
            raise ValueError(f"a region in markers needs chromosome, start and end; it "
                             f"lacks {', '.join(missing)}")
        chromosome, start, end = region["chromosome"], region["start"], region["end"]
    else:
        if len(region) != 3:
            raise ValueError("a region in markers is a tuple (chromosome, start, end); "
                             f"got {len(region)} values")
        chromosome, start, end = region
    start = _region_table._whole(start, "start", "a region in markers")
    end = _region_table._whole(end, "end", "a region in markers")
    if start > end:
        raise ValueError(f"a region in markers: end {end} is before start {start} "
                         "(positions are 1-based and inclusive)")
    # Chromosomes match as in a scan: "chr22" finds 22, "X" finds 23.
    if fileset._by_chromosome is None:
        fileset._by_chromosome = _region_table._Markers(fileset.markers)
    index = fileset._by_chromosome
    if _region_table.chromosome_key(str(chromosome)) not in index.by_chromosome:
        raise KeyError(f"chromosome {chromosome!r} is not in the fileset; its "
                       f"chromosomes are {_some(list(index.label.values()), 10)}")
    return index.within(str(chromosome), start, end).astype(np.int64)


def _markers_chosen(markers, fileset):
    if isinstance(markers, (dict, tuple)):
        return _region_markers(markers, fileset)
    return _rows_chosen(markers, fileset.markers["id"].to_numpy(), "markers")


def genotypes(fileset, individuals=None, markers=None, count="A1"):
    """Genotype codes of a PLINK fileset as a numpy masked array.

    fileset: a talvo.PlinkFileset or a fileset prefix. individuals: None (all,
    in .fam order), 0-based indices, ids (the .fam's id column) or a boolean
    mask. markers: None (all), 0-based indices, ids (the .bim's id column), a
    boolean mask, or a region as a dict {"chromosome", "start", "end"} or a
    tuple (chromosome, start, end), positions 1-based inclusive, chromosomes
    named as in a scan ("chr22" finds 22, "X" finds 23). count: "A1"
    counts copies of the .bim's A1 allele (as PLINK's --recode A with
    --keep-allele-order); "minor" counts each marker's minor allele among the
    selected individuals' calls (A1 when tied).

    Returns an int32 masked array of shape (individuals, markers), its data
    C-contiguous (the kernels' layout), masked where a call is missing (the
    data there is -1, never a code). Only the selected markers' bytes are
    read."""
    if not isinstance(fileset, PlinkFileset):
        fileset = read_plink(fileset)
    if count not in ("A1", "minor"):
        raise ValueError("count must be 'A1' (copies of the .bim's A1 allele, as "
                         "PLINK's --recode A) or 'minor' (copies of each marker's "
                         f"minor allele), not {count!r}")
    n, m = len(fileset.individuals), len(fileset.markers)
    who = None if individuals is None else \
        _rows_chosen(individuals, fileset.individuals["id"].to_numpy(), "individuals")
    chosen = np.arange(m, dtype=np.int64) if markers is None else \
        _markers_chosen(markers, fileset)
    rows = n if who is None else len(who)
    codes = np.empty((rows, len(chosen)), dtype=np.int32)
    mask = np.empty((rows, len(chosen)), dtype=np.bool_)
    _call("talvo_plink_decode", os.fsencode(fileset.prefix), n, m,
          None if who is None else who.ctypes.data, rows,
          chosen.ctypes.data, len(chosen),
          native.COUNT_A1 if count == "A1" else native.COUNT_MINOR,
          native.INDIVIDUAL_MAJOR, MISSING_CODE, codes.ctypes.data, mask.ctypes.data,
          None)
    return np.ma.MaskedArray(codes, mask=mask, copy=False)
