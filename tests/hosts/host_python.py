"""A Python host: load the built library by path with ctypes and call the
three kernels on numpy arrays. The genotype array is (N, M) C-contiguous int32,
one row per individual, which is the library's memory layout."""
import ctypes
import sys

import numpy as np

lib = ctypes.CDLL(sys.argv[1])
i32p = np.ctypeslib.ndpointer(dtype=np.int32, flags="C_CONTIGUOUS")
f64p = np.ctypeslib.ndpointer(dtype=np.float64, flags="C_CONTIGUOUS")
cell = ctypes.POINTER(ctypes.c_int32)
for name, extra in (("Kernel_IBS", []), ("Kernel_2wayIX", []),
                    ("Kernel_IBS_Weight", [cell, f64p])):
    fn = getattr(lib, name)
    fn.argtypes = [i32p, cell, cell] + extra + [f64p]
    fn.restype = None


def c32(v):
    return ctypes.byref(ctypes.c_int32(v))


def check(what, got, want):
    if got.tobytes() != np.asarray(want, dtype=np.float64).tobytes():
        sys.exit(f"{what}: wrong result {got!r}")


g = np.array([[0, 1, 2], [0, 2, 2], [2, 1, 0]], dtype=np.int32)
k = np.empty((3, 3))
lib.Kernel_IBS(g, c32(3), c32(3), k)
check("Kernel_IBS", k, [[1, 2.5 / 3, 1 / 3], [2.5 / 3, 1, 0.5 / 3], [1 / 3, 0.5 / 3, 1]])

g = np.array([[0, 1, 2, 1], [1, 1, 0, 2], [2, 0, 1, 1]], dtype=np.int32)
w = np.array([1.0, 2.0, 3.0, 4.0])
lib.Kernel_IBS_Weight(g, c32(3), c32(4), c32(1), w, k)
check("Kernel_IBS_Weight", k, [[1, 0.44999999999999996, 0.65],
                               [0.44999999999999996, 1, 0.5], [0.65, 0.5, 1]])
check("supplied weights untouched", w, [1, 2, 3, 4])
lib.Kernel_IBS_Weight(g, c32(3), c32(4), c32(0), w, k)
check("derived weights", w, np.sqrt(8.0) / np.sqrt([3.0, 2.0, 3.0, 4.0]))

g = np.array([[0, 1, 2], [1, 1, 2], [2, 0, 1]], dtype=np.int32)
lib.Kernel_2wayIX(g, c32(3), c32(3), k)
check("Kernel_2wayIX", k, [[10, 10, 3], [10, 16, 9], [3, 9, 10]])
print("Python host: all three kernels loaded and identical")
