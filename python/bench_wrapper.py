#!/usr/bin/python3
"""What the Python wrapper costs over the library call.

Times, at each shape, the library called directly through ctypes (into a
reused buffer: the floor), then each kernel function of the talvo package on
sys.path, with a new kernel per call and with out= reusing one buffer.
Median and fastest of repeated calls, one thread. Not a test: the numbers depend on the
machine.

  TALVO_LIBRARY=build/src/talvo.so PYTHONPATH=python/src \\
      /usr/bin/python3 python/bench_wrapper.py [N M [repeats]]
"""
import ctypes
import inspect
import statistics
import sys
import time

import numpy as np

import talvo
from talvo import kernels
from talvo._library import library


def timed(fn, repeats, digits=1):
    """'median (fastest)' of repeated calls, in ms."""
    fn()                                   # warm: library loaded, pages touched
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return f"{1e3 * statistics.median(times):.{digits}f} ({1e3 * min(times):.{digits}f})"


def main():
    n, m = (int(a) for a in sys.argv[1:3]) if len(sys.argv) > 2 else (4000, 64)
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rng = np.random.default_rng(1)
    G = rng.choice(np.array([0, 1, 2], dtype=np.int32), size=(n, m), p=[0.5, 0.3, 0.2])
    lib = library()
    cn, cm, flag = ctypes.c_int32(n), ctypes.c_int32(m), ctypes.c_int32(0)
    K = np.empty((n, n))
    w = np.empty(m)
    direct = {
        "ibs_kernel": lambda: lib.Kernel_IBS(G.ctypes.data, ctypes.byref(cn),
                                             ctypes.byref(cm), K.ctypes.data),
        "weighted_ibs_kernel": lambda: lib.Kernel_IBS_Weight(
            G.ctypes.data, ctypes.byref(cn), ctypes.byref(cm), ctypes.byref(flag),
            w.ctypes.data, K.ctypes.data),
        "interaction_kernel": lambda: lib.Kernel_2wayIX(G.ctypes.data, ctypes.byref(cn),
                                                        ctypes.byref(cm), K.ctypes.data),
    }
    print(f"{n} x {m}, int32 C-contiguous input, ms: median (fastest) of {repeats} calls")
    print("| kernel | library call (reused buffer) | wrapper | wrapper, out= |")
    print("|---|---|---|---|")
    rows = []
    for name, call in direct.items():
        fn = getattr(talvo, name)
        has_out = "out" in inspect.signature(fn).parameters
        floor = timed(call, repeats)
        fresh = timed(lambda: fn(G), repeats)
        reused = timed(lambda: fn(G, out=K), repeats) if has_out else "(no out=)"
        rows.append(f"| {name} | {floor} | {fresh} | {reused} |")
        print(rows[-1])
    # The wrapper's own steps with out= (reading G, the checks, the buffer
    # checks), without the library call: what out= leaves of the overhead.
    if not hasattr(kernels, "_kernel_buffer"):      # an older package
        return
    own = timed(lambda: kernels._kernel_buffer(*kernels._prepare(G, "error", "genotype")[:2], K),
                max(repeats, 101), digits=3)
    print(f"\nthe wrapper's own steps with out= (no library call): {own} ms")


if __name__ == "__main__":
    main()
