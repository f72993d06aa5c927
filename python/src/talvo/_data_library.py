"""Finding and loading talvo_data.so, the native data layer (PLINK reader,
checks, regions) that the package shares with the R package.

Search order, first hit wins:
  1. the file named by the environment variable TALVO_DATA_LIBRARY;
  2. talvo_data.so next to this package (a copy shipped with it);
  3. in a source checkout, the build tree <checkout>/build/datalayer/talvo_data.so;
  4. the system's dynamic loader search.
"""
import ctypes
import functools

from ._library import checkout_build, load, locate

FILE_NAME = "talvo_data.so"

_i64 = ctypes.c_int64
_ptr = ctypes.c_void_p
_SIGNATURES = {
    "talvo_plink_table_rows": [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_i64),
                               ctypes.c_char_p, ctypes.c_size_t],
    "talvo_plink_check_bed": [ctypes.c_char_p, _i64, _i64, ctypes.c_char_p,
                              ctypes.c_size_t],
    "talvo_plink_decode": [ctypes.c_char_p, _i64, _i64, _ptr, _i64, _ptr, _i64,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int32, _ptr, _ptr, _ptr,
                           ctypes.c_char_p, ctypes.c_size_t],
}

# The C API's constants (talvo_plink.h).
FAM, BIM = 0, 1
COUNT_A1, COUNT_MINOR = 0, 1
INDIVIDUAL_MAJOR = 0
MESSAGE_SIZE = 1024
NOT_FOUND, IO_ERROR, CORRUPT, BAD_ARGUMENT, NO_MEMORY = 1, 2, 3, 4, 5


@functools.lru_cache(maxsize=None)
def library():
    """The loaded reader, its functions declared (loaded once)."""
    build = checkout_build("datalayer")
    return load(locate(FILE_NAME, "TALVO_DATA_LIBRARY", build), _SIGNATURES, ctypes.c_int,
                build, "talvo_data", "TALVO_DATA_LIBRARY")
