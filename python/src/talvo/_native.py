"""The native data layer, talvo_data.so, through ctypes: its structs,
function signatures and constants (talvo_data.h), and its statuses turned
into this package's exceptions. Every message comes from the data layer,
written in Python's words (0-based positions, missing="mean").

Search order for the library, first hit wins:
  1. the file named by the environment variable TALVO_DATA_LIBRARY;
  2. talvo_data.so next to this package (a copy shipped with it);
  3. in a source checkout, the build tree <checkout>/build/datalayer/talvo_data.so;
  4. the system's dynamic loader search.
"""
import ctypes
import functools

from ._library import checkout_build, load, locate

FILE_NAME = "talvo_data.so"
API_VERSION = 2

# Statuses (TALVO_*).
OK, NOT_FOUND, IO, FORMAT, VALUE, KEY, INDEX, TYPE, MEMORY, INTERRUPTED, CHANGED = range(11)
MESSAGE_SIZE, STAMP_SIZE = 1024, 512
DIALECT_PYTHON = 0
COLUMN_INT64, COLUMN_DOUBLE, COLUMN_TEXT = 0, 1, 2
TABLE_INDIVIDUALS, TABLE_MARKERS = 0, 1
COUNT = {"A1": 0, "minor": 1}
INDIVIDUAL_MAJOR, MARKER_MAJOR = 0, 1
UNIT = {"markers": 0, "bp": 1}
EMPTY_NO_CHROMOSOME = 1
KERNEL = {"ibs": 0, "weighted_ibs": 1, "interaction": 2}
MISSING = {"error": 0, "pairwise": 3, "mean": 1, "drop": 2}
CODES = {"genotype": 0, "any": 1}
UNDERIVABLE = {"error": 0, "leave_out": 1}
MARKER_USED, MARKER_DROPPED, MARKER_LEFT_OUT = 0, 1, 2


class FormatError(ValueError):
    """A file is damaged or not of its format (a BED file of regions, a VCF)."""


class PlinkFormatError(FormatError):
    """A file of a PLINK fileset is not valid (corrupt, truncated, mismatched)."""


class FileChangedError(OSError):
    """A file was changed or replaced after it was opened."""


_i32, _i64, _ptr = ctypes.c_int32, ctypes.c_int64, ctypes.c_void_p


class Status(ctypes.Structure):
    _fields_ = [("code", _i32), ("message", ctypes.c_char * MESSAGE_SIZE)]


class Host(ctypes.Structure):
    _fields_ = [("dialect", _i32), ("threads", _i32), ("cancel", _ptr),
                ("interrupted", _ptr), ("context", _ptr)]


class Column(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("kind", _i32), ("length", _i64),
                ("int64s", _ptr), ("doubles", _ptr), ("text", _ptr), ("text_bytes", _i64),
                ("strings", _ptr), ("missing", _ptr)]


class Selection(ctypes.Structure):
    _fields_ = [("individuals", _ptr), ("n_individuals", _i64),
                ("markers", _ptr), ("n_markers", _i64)]


class KernelOptions(ctypes.Structure):
    _fields_ = [("kernel", _i32), ("missing", _i32), ("codes", _i32), ("count", _i32),
                ("weights", _ptr), ("underivable", _i32)]


class KernelReport(ctypes.Structure):
    _fields_ = [("missing_calls", _ptr), ("fill_codes", _ptr), ("marker_use", _ptr),
                ("weights", _ptr), ("counted_allele2", _ptr), ("total_missing", _i64),
                ("markers_with_missing", _i64), ("markers_used", _i64),
                ("weight_total", ctypes.c_double), ("path", _i32), ("threads", _i32)]


class Genotypes(ctypes.Structure):
    _fields_ = [("codes", _ptr), ("individuals", _i64), ("markers", _i64), ("mask", _ptr),
                ("use_missing_code", _i32), ("missing_code", _i32),
                ("marker_labels", _ptr), ("individual_labels", _ptr), ("layout", _i32)]


class Memory(ctypes.Structure):
    _fields_ = [("available", _i64), ("address_space", _i64), ("cgroup", _i64),
                ("limit", _i64)]


class MemoryFigures(ctypes.Structure):
    _fields_ = [("room", Memory), ("address_space_limit", _i64), ("cgroup_limit", _i64),
                ("cgroup_version", _i32)]


_S = ctypes.POINTER(Status)
_SIGNATURES = {
    "talvo_data_api_version": ([], _i32),
    "talvo_open_plink": ([ctypes.c_char_p, _ptr, ctypes.POINTER(_ptr), _S], ctypes.c_int),
    "talvo_source_close": ([_ptr], None),
    "talvo_source_individuals": ([_ptr], _i64),
    "talvo_source_markers": ([_ptr], _i64),
    "talvo_source_path": ([_ptr], ctypes.c_char_p),
    "talvo_source_format": ([_ptr], ctypes.c_char_p),
    "talvo_source_table": ([_ptr, _i32, ctypes.POINTER(ctypes.POINTER(Column)),
                            ctypes.POINTER(_i32), _S], ctypes.c_int),
    "talvo_source_stamp": ([_ptr, ctypes.c_char_p, ctypes.c_size_t, _S], ctypes.c_int),
    "talvo_source_check": ([_ptr, ctypes.c_char_p, _S], ctypes.c_int),
    "talvo_find_ids": ([_ptr, _i32, ctypes.POINTER(Column), _ptr, _ptr, _S], ctypes.c_int),
    "talvo_select": ([_ptr, _i32, ctypes.POINTER(Column), _i32, _ptr, ctypes.POINTER(_i64),
                      _ptr, _S], ctypes.c_int),
    "talvo_decode": ([_ptr, ctypes.POINTER(Selection), _i32, _i32, _i32, _ptr, _ptr, _ptr,
                      _ptr, _S], ctypes.c_int),
    "talvo_count_missing": ([_ptr, ctypes.POINTER(Selection), _ptr, _ptr, _ptr, _S],
                            ctypes.c_int),
    "talvo_chromosome_key": ([ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t, _S],
                             ctypes.c_int),
    "talvo_regions_from_columns": ([_ptr] + [ctypes.POINTER(Column)] * 4
                                   + [ctypes.c_char_p, _ptr, ctypes.POINTER(_ptr), _S],
                                   ctypes.c_int),
    "talvo_regions_from_bed": ([_ptr, ctypes.c_char_p, _ptr, ctypes.POINTER(_ptr), _S],
                               ctypes.c_int),
    "talvo_regions_windows": ([_ptr, ctypes.c_double, ctypes.c_double, _i32, _ptr,
                               ctypes.POINTER(_ptr), _S], ctypes.c_int),
    "talvo_regions_free": ([_ptr], None),
    "talvo_regions_count": ([_ptr], _i64),
    "talvo_regions_table": ([_ptr, ctypes.POINTER(ctypes.POINTER(Column)),
                             ctypes.POINTER(_i32), _S], ctypes.c_int),
    "talvo_regions_markers": ([_ptr, ctypes.POINTER(ctypes.POINTER(_i64)),
                               ctypes.POINTER(ctypes.POINTER(_i64)), _S], ctypes.c_int),
    "talvo_kernel_codes": ([ctypes.POINTER(Genotypes), ctypes.POINTER(KernelOptions), _ptr,
                            ctypes.POINTER(KernelReport), _ptr, _S], ctypes.c_int),
    "talvo_settle_codes": ([ctypes.POINTER(Genotypes), ctypes.POINTER(KernelOptions), _ptr,
                            ctypes.POINTER(KernelReport), _ptr, _S], ctypes.c_int),
    "talvo_kernel_source": ([_ptr, ctypes.POINTER(Selection), ctypes.POINTER(KernelOptions),
                             _ptr, ctypes.POINTER(KernelReport), _ptr, _S], ctypes.c_int),
    "talvo_check_weights": ([_ptr, _i64, _ptr, _S], ctypes.c_int),
    "talvo_memory_limit": ([ctypes.POINTER(Memory), _S], ctypes.c_int),
    "talvo_memory_limits_at": ([ctypes.c_char_p, ctypes.POINTER(MemoryFigures), _S], ctypes.c_int),
}
# Functions of sources a data layer may be built without (VCF/BCF: htslib).
_OPTIONAL = {
    "talvo_open_vcf": ([ctypes.c_char_p, _ptr, _ptr, ctypes.POINTER(_ptr), _S], ctypes.c_int),
    "talvo_source_skipped_records": ([_ptr], _i64),
}


@functools.lru_cache(maxsize=None)
def library():
    """The loaded data layer, its functions declared (loaded once)."""
    build = checkout_build("datalayer")
    lib = load(locate(FILE_NAME, "TALVO_DATA_LIBRARY", build), {}, None, build, "talvo_data",
               "TALVO_DATA_LIBRARY")
    for name, (argtypes, restype) in {**_SIGNATURES, **_OPTIONAL}.items():
        if name in _OPTIONAL and not hasattr(lib, name):
            continue
        fn = getattr(lib, name)
        fn.argtypes, fn.restype = argtypes, restype
    version = lib.talvo_data_api_version()
    if version != API_VERSION:
        raise OSError(f"{lib._name} has the data layer's API version {version}; this talvo "
                      f"package was written for version {API_VERSION}: install them together")
    return lib


# The exception class of each status; FORMAT is PlinkFormatError for the
# files of a PLINK fileset, FormatError for others.
_ERRORS = {NOT_FOUND: FileNotFoundError, IO: OSError, FORMAT: FormatError, VALUE: ValueError,
           KEY: KeyError, INDEX: IndexError, TYPE: TypeError, MEMORY: MemoryError,
           INTERRUPTED: KeyboardInterrupt, CHANGED: FileChangedError}


def error(status, plink=False):
    """The exception a failed call's status stands for."""
    kind = PlinkFormatError if plink and status.code == FORMAT else \
        _ERRORS.get(status.code, ValueError)
    return kind(status.message.decode("utf-8", "replace"))


def call(name, *arguments, plink=False):
    """talvo_data's function `name` with the arguments and a status of its
    own (the last argument); raises the status's exception if it fails."""
    status = Status()
    if getattr(library(), name)(*arguments, ctypes.byref(status)) != OK:
        raise error(status, plink) from None


def choice(value, choices, what):
    """choices[value], or ValueError naming the choices: 'missing must be
    "error", "pairwise", "mean" or "drop", not 'zero''."""
    if not isinstance(value, str) or value not in choices:
        named = [f'"{c}"' for c in choices]
        raise ValueError(f"{what} must be {', '.join(named[:-1])} or {named[-1]}, not {value!r}")
    return choices[value]


def host(threads=1, cancel=None):
    """A talvo_host in the Python dialect: threads for long work, and
    cancel (an _interrupt.Cancel, or None) to stop it."""
    return Host(DIALECT_PYTHON, threads, None if cancel is None else cancel.address, None, None)


def address(array):
    """The address of a numpy array's data, or None for None."""
    return None if array is None else array.ctypes.data
