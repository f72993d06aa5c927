"""A Python host: load the built library by path with ctypes and call the
three kernels on numpy arrays, on the worked examples of
tests/data/worked_examples.txt. The genotype array is (N, M) C-contiguous
int32, one row per individual, which is the library's memory layout."""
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
        sys.exit(f"{what}: wrong result {[x.hex() for x in got.ravel()]}")


def doubles(field):
    """Hexadecimal floats, read exactly; "-" is empty."""
    return [] if field.strip() == "-" else [float.fromhex(x) for x in field.split()]


examples = 0
with open(sys.argv[2]) as table:
    for line in table:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        head, codes, weights_in, kernel, weights_out = line.split(" | ")
        name, which, n, m, flag = head.split()
        n, m, flag = int(n), int(m), int(flag)
        g = np.array([int(c) for c in codes.split()], dtype=np.int32).reshape(n, m)
        k = np.full((n, n), -7.0)
        if which == "ibs":
            lib.Kernel_IBS(g, c32(n), c32(m), k)
        elif which == "interaction":
            lib.Kernel_2wayIX(g, c32(n), c32(m), k)
        else:
            w = np.array(doubles(weights_in))
            lib.Kernel_IBS_Weight(g, c32(n), c32(m), c32(flag), w, k)
            check(f"{name} weights", w, doubles(weights_out))
        check(name, k.ravel(), doubles(kernel))
        examples += 1
if examples < 4:
    sys.exit(f"only {examples} examples read from {sys.argv[2]}")
print(f"Python host: all three kernels loaded; {examples} worked examples identical")
