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


def checkout_build(folder):
    """<checkout>/build/<folder> when this package sits in a talvo source
    checkout, else None (an installed package)."""
    root = _PACKAGE_DIR.parents[2] if len(_PACKAGE_DIR.parents) > 2 else None
    if root is None or _PACKAGE_DIR.parent.name != "src" \
            or not (_PACKAGE_DIR.parents[1] / "pyproject.toml").is_file() \
            or not (root / "CMakeLists.txt").is_file():
        return None
    return root / "build" / folder


def _checkout_build():
    return checkout_build("src")


_cell = ctypes.POINTER(ctypes.c_int32)
_array = ctypes.c_void_p
_SIGNATURES = {
    "Kernel_IBS": [_array, _cell, _cell, _array],
    "Kernel_IBS_Weight": [_array, _cell, _cell, _cell, _array, _array],
    "Kernel_2wayIX": [_array, _cell, _cell, _array],
}


def locate(file_name, variable, build):
    """Where to load file_name from: the file named by the environment
    variable, a copy next to this package, the checkout's build folder build
    (None outside a checkout), or (the bare name) the dynamic loader's search."""
    named = os.environ.get(variable)
    if named:
        if not Path(named).is_file():
            raise OSError(f"{variable} names {named!r}, which is not a file")
        return named
    for candidate in (_PACKAGE_DIR / file_name, build and build / file_name):
        if candidate and candidate.is_file():
            return str(candidate)
    return file_name  # left to the dynamic loader


def load(where, signatures, restype, build, target, variable):
    """ctypes.CDLL(where) with the functions' argument and result types set.
    When it cannot be loaded, the message says how to build CMake target
    target (in a checkout's build folder build) or where else to find it."""
    try:
        lib = ctypes.CDLL(where)
    except OSError as err:
        if build is not None:
            hint = (f"Build it (cmake -S {build.parents[1]} -B {build.parent} && "
                    f"cmake --build {build.parent} --target {target}), or set "
                    f"{variable} to the path of a {target}.so")
        else:
            hint = (f"This installed talvo package has no {target}.so of its own: "
                    "reinstall it from a talvo source checkout with "
                    "pip install ./python, which builds the library and ships it "
                    f"inside the package, or set {variable} to the path of a {target}.so")
        raise OSError(f"cannot load {where}: {err}. {hint}") from None
    for name, argtypes in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes = argtypes
        fn.restype = restype
    return lib


def _locate():
    return locate(FILE_NAME, "TALVO_LIBRARY", _checkout_build())


@functools.lru_cache(maxsize=None)
def library():
    """The loaded library, its three functions declared (loaded once)."""
    return load(_locate(), _SIGNATURES, None, _checkout_build(), "talvo", "TALVO_LIBRARY")
