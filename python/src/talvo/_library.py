"""Finding and loading talvo.so.

Search order, first hit wins:
  1. the file named by the environment variable TALVO_LIBRARY;
  2. talvo.so next to this package (where an installed package has it);
  3. in a source checkout (this package at <checkout>/python/src/talvo), the
     build tree <checkout>/build/src/talvo.so;
  4. the system's dynamic loader search (LD_LIBRARY_PATH, ld.so.cache, the
     standard library directories), as for an installed talvo.
"""
import ctypes
import functools
import os
from pathlib import Path

FILE_NAME = "talvo.so"
_PACKAGE_DIR = Path(__file__).resolve().parent


def _checkout_build():
    """<checkout>/build/src when this package sits in a talvo source checkout,
    else None (an installed package)."""
    root = _PACKAGE_DIR.parents[2] if len(_PACKAGE_DIR.parents) > 2 else None
    if root is None or _PACKAGE_DIR.parent.name != "src" \
            or not (_PACKAGE_DIR.parents[1] / "pyproject.toml").is_file() \
            or not (root / "CMakeLists.txt").is_file():
        return None
    return root / "build" / "src"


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
    build = _checkout_build()
    for candidate in (_PACKAGE_DIR / FILE_NAME, build and build / FILE_NAME):
        if candidate and candidate.is_file():
            return str(candidate)
    return FILE_NAME  # left to the dynamic loader


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library, its three functions declared (loaded once)."""
    where = _locate()
    try:
        lib = ctypes.CDLL(where)
    except OSError as err:
        build = _checkout_build()
        if build is not None:
            hint = (f"build it (cmake -S {build.parents[1]} -B {build.parent} && "
                    f"cmake --build {build.parent}), or set TALVO_LIBRARY to the path "
                    "of a talvo.so")
        else:
            hint = ("this installed talvo package has no talvo.so of its own: "
                    "reinstall it from a talvo source checkout with "
                    "pip install ./python, which builds the library and ships it "
                    "inside the package, or set TALVO_LIBRARY to the path of a talvo.so")
        raise OSError(f"cannot load {where}: {err}. {hint}") from None
    for name, argtypes in _SIGNATURES.items():
        fn = getattr(lib, name)
        fn.argtypes = argtypes
        fn.restype = None
    return lib
