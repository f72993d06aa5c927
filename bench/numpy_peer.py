#!/usr/bin/python3
"""The two-way interaction kernel in numpy, as the benchmark's peer.

    numpy_peer.py CODES N M OURS

CODES holds N*M int32 codes (individual-major), OURS talvo's N*N float64
kernel of the same codes. Times, in float64 with one BLAS thread,

    S = G @ G.T;  Q = G2 @ G2.T (G2 = G*G);  K = 1 + S + (S*S - Q) / 2

from G already in float64, and prints one line:

    seconds <fastest> reps <count> equal <1|0> blas <name> threads <count>

With codes 0..2 every intermediate is an integer below 2**53 at these sizes,
so the result must equal talvo's bit for bit.
"""
import ctypes
import os
import sys
import time

# Before numpy loads its BLAS: one thread, whatever the caller's environment.
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np  # noqa: E402


def loaded_blas():
    """The BLAS library in this process and its thread count (0 if unknown)."""
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "/" in line}
    for path in sorted(paths):
        if "openblas" in os.path.basename(path):
            threads = ctypes.CDLL(path).openblas_get_num_threads()
            return "OpenBLAS", threads
    for path in sorted(paths):
        if "blas" in os.path.basename(path):
            return os.path.basename(path), 0
    return "unknown", 0


def interaction(g):
    s = g @ g.T
    g2 = g * g
    q = g2 @ g2.T
    return 1 + s + (s * s - q) / 2


def main():
    codes_path, n, m, ours_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    g = np.fromfile(codes_path, dtype=np.int32).reshape(n, m).astype(np.float64)
    times = []
    while len(times) < 3 or (sum(times) < 1.0 and len(times) < 100):
        start = time.perf_counter()
        k = interaction(g)
        times.append(time.perf_counter() - start)
    ours = np.fromfile(ours_path, dtype=np.float64).reshape(n, n)
    equal = int(np.array_equal(k, ours))
    blas, threads = loaded_blas()
    print(f"seconds {min(times):.9g} reps {len(times)} equal {equal} "
          f"blas {blas} threads {threads}")


if __name__ == "__main__":
    main()
