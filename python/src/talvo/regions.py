"""Kernels of many genotype matrices at once, on a thread pool.

A gene-based analysis wants one kernel per gene region. The library keeps no
state and ctypes releases the GIL while it runs, so the calls of different
regions run in parallel on threads, each on its own arrays.
"""
import os
from concurrent.futures import ThreadPoolExecutor

from .kernels import ibs_kernel


def kernels_by_region(regions, kernel=ibs_kernel, workers=None):
    """kernel(G) for every genotype matrix G in regions, in their order.

    kernel is any of the three kernel functions (or a function of one
    genotype matrix, e.g. functools.partial(weighted_ibs_kernel, weights=w));
    workers is the number of threads (default: the number of CPUs). The
    results are those of serial calls, bit for bit. The first exception
    raised by any region is raised here."""
    regions = list(regions)
    workers = workers or os.cpu_count() or 1
    if workers == 1 or len(regions) <= 1:
        return [kernel(G) for G in regions]
    with ThreadPoolExecutor(max_workers=min(workers, len(regions))) as pool:
        return list(pool.map(kernel, regions))
