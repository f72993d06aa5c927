"""Reading PLINK 1 binary filesets (.bed/.bim/.fam).

The data layer (talvo_data.so) opens the three files, checks every .fam and
.bim line and the .bed header and size, reads the tables and keeps the files
open; genotypes are decoded from the open .bed, only the selected markers'
bytes. Indices are 0-based.
"""
import ctypes
import os

from . import _native, _sources
from ._native import PlinkFormatError
from ._sources import MISSING_CODE, genotypes  # noqa: F401  (talvo.plink.genotypes)

FAM_COLUMNS = ("family", "id", "father", "mother", "sex", "phenotype")
BIM_COLUMNS = ("chromosome", "id", "cM", "position", "A1", "A2")


class PlinkFileset(_sources.Source):
    """An opened PLINK fileset: its prefix (absolute), the individuals of the
    .fam (family, id, father, mother, sex, phenotype: NaN where NA) and the
    markers of the .bim (chromosome, id, cM, position, A1, A2) as pandas
    DataFrames. It holds the three files open, as they were when it was
    opened: a file changed or replaced since is refused when read
    (talvo.FileChangedError, naming it). Pickled, it travels as its prefix and
    the files' stamp, and is opened again where it arrives."""

    format = "plink"

    @classmethod
    def open(cls, prefix):
        handle = ctypes.c_void_p()
        _native.call("talvo_open_plink", os.fsencode(prefix), None, ctypes.byref(handle),
                     plink=True)
        return cls(handle, _native.library().talvo_source_path(handle).decode("utf-8",
                                                                             "surrogateescape"))

    @property
    def prefix(self):
        return self.path


def read_plink(prefix):
    """Opens the PLINK 1 fileset prefix.bed/.bim/.fam (SNP-major .bed; a
    prefix ending in .bed, .bim or .fam stands for its fileset) after checking
    every .fam and .bim line and the .bed's header and size.

    Raises FileNotFoundError for a missing file (or a prefix that is a
    folder), OSError for one that is not a regular file (a FIFO), and
    talvo.PlinkFormatError (a ValueError) for a damaged one, naming the file
    and line. Returns a talvo.PlinkFileset."""
    return PlinkFileset.open(_sources.absolute_path(
        prefix, "prefix must be a file name without extension, such as 'data/study' for "
                "data/study.bed, .bim and .fam"))
