"""Kernels of many genotype matrices at once, on a thread pool.

A gene-based analysis wants one kernel per gene region. The library keeps no
state and ctypes releases the GIL while it runs, so the calls of different
regions run in parallel on threads, each on its own arrays.
"""
import os

from ._engines import TaskFailed, Threads, check_workers
from ._interrupt import Cancel
from .kernels import ibs_kernel


def kernels_by_region(regions, kernel=ibs_kernel, workers=None):
    """kernel(G) for every genotype matrix G in regions, in their order.

    regions is a sequence of genotype matrices, or a mapping from region
    names to them (the results are then in the mapping's order). kernel is
    any of the three kernel functions (or a function of one genotype matrix,
    e.g. functools.partial(weighted_ibs_kernel, weights=w)); workers is the
    number of threads (default: the number of CPUs). The results are those
    of serial calls, bit for bit. The first region that fails raises its
    error here, of the same type, its message starting with the region:
    "region 3: ..." or "region 'BRCA2': ..."."""
    if hasattr(regions, "keys") and hasattr(regions, "values"):
        names, matrices = [repr(k) for k in regions.keys()], list(regions.values())
    else:
        matrices = list(regions)
        names = [str(r) for r in range(len(matrices))]
    check_workers(workers)
    workers = workers or os.cpu_count() or 1

    def one(r):
        try:
            return kernel(matrices[r])
        except Exception as err:
            raise _naming_region(err, names[r]) from err

    if workers == 1 or len(matrices) <= 1:
        return [one(r) for r in range(len(matrices))]
    # On the scans' pool: Ctrl-C stops it once the kernels running are done.
    pool = Threads(min(workers, len(matrices)), Cancel())
    results = [None] * len(matrices)
    for (r,), outcome in pool.run(one, [(r,) for r in range(len(matrices))]):
        results[r] = outcome
    failed = [r for r, outcome in enumerate(results) if isinstance(outcome, TaskFailed)]
    if failed:
        raise results[failed[0]].error
    return results


def _naming_region(err, name):
    """err again, its message led by the region; an exception class that
    cannot be rebuilt from one message becomes a RuntimeError."""
    message = f"region {name}: {err}"
    try:
        named = type(err)(message)
    except Exception:
        return RuntimeError(message)
    return named if str(named) == message else RuntimeError(message)
