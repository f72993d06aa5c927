#!/usr/bin/python3
"""How much kernels_by_region gains from threads on this machine.

Computes the kernels of many gene regions (random genotypes) once serially
and once on a thread pool with 1, 2, 4, ... up to all CPUs, checks that the
results are identical, and prints the speed-up. Not a test: the numbers
depend on the machine.

  TALVO_LIBRARY=build/src/talvo.so /usr/bin/python3 python/bench_threads.py [regions N M]
"""
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent / "src"))
import talvo  # noqa: E402


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def kernel_bits(result):
    """The kernel matrix's bytes (the weighted kernel returns (kernel, weights))."""
    return (result[0] if isinstance(result, tuple) else result).tobytes()


def main():
    regions, n, m = (int(a) for a in sys.argv[1:4]) if len(sys.argv) > 3 else (32, 400, 200)
    rng = np.random.default_rng(7)
    data = [rng.integers(0, 3, size=(n, m), dtype=np.int32) for _ in range(regions)]
    cpus = os.cpu_count() or 1
    counts = sorted({1, cpus} | {w for w in (2, 4, 8, 16, 32) if w < cpus})
    print(f"{regions} regions of {n} individuals x {m} markers, {cpus} CPUs")
    for kernel in (talvo.ibs_kernel, talvo.weighted_ibs_kernel, talvo.interaction_kernel):
        serial_time, serial = timed(lambda: [kernel(G) for G in data])
        line = f"  {kernel.__name__:20s} serial {serial_time:7.3f} s"
        for workers in counts:
            t, threaded = timed(lambda: talvo.kernels_by_region(data, kernel, workers=workers))
            same = all(kernel_bits(a) == kernel_bits(b) for a, b in zip(threaded, serial))
            line += f" | {workers:2d} threads x{serial_time / t:5.2f}{'' if same else ' DIFFERENT'}"
        print(line)


if __name__ == "__main__":
    main()
