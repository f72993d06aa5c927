"""Finding and loading talvo.so.

Search order, first hit wins:
  1. the file named by the environment variable TALVO_LIBRARY;
  2. talvo.so next to this package (a copy shipped with it);
  3. the build tree of a source checkout: <checkout>/build/src/talvo.so;
  4. the system's dynamic loader search (LD_LIBRARY_PATH, ld.so.cache, the
     standard library directories), as for an installed talvo.
"""
import ctypes
import functools
import os
from pathlib import Path

FILE_NAME = "talvo.so"
_PACKAGE_DIR = Path(__file__).resolve().parent
_CHECKOUT_BUILD = _PACKAGE_DIR.parents[2] / "build" / "src" / FILE_NAME

_cell = ctypes.POINTER(ctypes.c_int32)
_array = ctypes.c_void_p
_SIGNATURES = {
    "Kernel_IBS": [_array, _cell, _cell, _array],
    "Kernel_IBS_Weight": [_array, _cell, _cell, _cell, _array, _array],
    "Kernel_2wayIX": [_array, _cell, _cell, _array],
}


def _locate():
    named = os.environ.get("TALVO_LIBRARY")
    if named:
        if not Path(named).is_file():
            raise OSError(f"TALVO_LIBRARY names {named!r}, which is not a file")
        return named
    for candidate in (_PACKAGE_DIR / FILE_NAME, _CHECKOUT_BUILD):
        if candidate.is_file():
            return str(candidate)
    return FILE_NAME  # left to the dynamic loader


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library, its three functions declared (loaded once)."""
    where = _locate()
    try:
        lib = ctypes.CDLL(where)
    except OSError as err:
        raise OSError(
            f"cannot load {where}: {err}. Set TALVO_LIBRARY to the path of "
            f"talvo.so, put it next to the talvo package ({_PACKAGE_DIR}), build "
            f"it in {_CHECKOUT_BUILD.parent}, or install it where the dynamic "
            "loader looks") from None
    for name, argtypes in _SIGNATURES.items():
        fn = getattr(lib, name)
        fn.argtypes = argtypes
        fn.restype = None
    return lib
