"""Times talvo.scan_regions on a fileset in 50-marker windows.

One worker (the calling thread), with the library's kernel calls and FUN
timed inside the scan: time per region and the share of it spent outside
the kernel calls. Then threads and a local Dask cluster (one single-threaded
worker process each) with 1, 2, 4, 8 workers: wall time and speed-up over
the same engine with one worker. Every time is the best of --repeat runs;
every run's results are checked to be those of the one-worker scan, bit for
bit. Prints Markdown.

    /usr/bin/python3 bench/scan/scan_python.py PREFIX [--windows 400]
        [--workers 1,2,4,8] [--engines threads,dask] [--repeat 2]
"""
import os

# One thread inside each worker: numpy's BLAS must not compete with the scan.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import argparse          # noqa: E402
import logging           # noqa: E402
import sys               # noqa: E402
import time              # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np       # noqa: E402
import pandas as pd      # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "src"))
import talvo             # noqa: E402
from talvo._library import library  # noqa: E402

WINDOW = 50
SAMPLE = np.arange(0, 5000, 50)     # FUN's individuals: every 50th


def small_statistic(K, region):
    """Mean kernel value among a fixed sample of 100 individuals."""
    s = SAMPLE[SAMPLE < K.shape[0]]
    return float(K[np.ix_(s, s)].mean())


def quadratic_form(K, region, y):
    """y'Ky, the score of a kernel association test: one pass over K."""
    return float(y @ (K @ y))


def windows(fileset, count):
    """The first `count` 50-marker windows, as a regions table."""
    positions = fileset.markers["position"].to_numpy()
    chromosome = fileset.markers["chromosome"].to_numpy()
    starts = np.arange(count) * WINDOW
    return pd.DataFrame({"chromosome": chromosome[starts], "start": positions[starts],
                         "end": positions[starts + WINDOW - 1]})


class Timed:
    """A function whose calls are timed (total seconds, number of calls)."""

    def __init__(self, function):
        self.function, self.seconds, self.calls = function, 0.0, 0

    def __call__(self, *args, **kwargs):
        start = time.perf_counter()
        try:
            return self.function(*args, **kwargs)
        finally:
            self.seconds += time.perf_counter() - start
            self.calls += 1


def one_worker(fileset, regions, FUN, **kwargs):
    """(results, seconds, kernel seconds, FUN seconds) of a scan in the
    calling thread, timing the library's Kernel_IBS calls and FUN inside it."""
    lib = library()
    kernel = Timed(lib.Kernel_IBS)
    lib.Kernel_IBS = kernel
    fun = Timed(FUN)
    try:
        start = time.perf_counter()
        results = talvo.scan_regions(fileset, regions, FUN=fun, missing="mean",
                                     workers=1, progress=False, **kwargs)
        seconds = time.perf_counter() - start
    finally:
        lib.Kernel_IBS = kernel.function
    assert kernel.calls == len(regions) == fun.calls
    return results, seconds, kernel.seconds, fun.seconds


def timed_scan(fileset, regions, repeat, **engine):
    """(results, best wall time of `repeat` scans)."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        results = talvo.scan_regions(fileset, regions, FUN=small_statistic,
                                     missing="mean", progress=False, **engine)
        best = min(best, time.perf_counter() - start)
    return results, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prefix")
    parser.add_argument("--windows", type=int, default=400)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--engines", default="threads,dask")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    counts = [int(w) for w in args.workers.split(",")]
    engines = args.engines.split(",")
    import warnings
    warnings.simplefilter("ignore", talvo.MissingCallsWarning)

    fileset = talvo.read_plink(args.prefix)
    n, m = len(fileset.individuals), len(fileset.markers)
    regions = windows(fileset, min(args.windows, m // WINDOW))
    w = len(regions)
    print(f"fileset: {n} individuals x {m} markers; {w} windows of {WINDOW} markers "
          f"(markers 1..{w * WINDOW}); kernel ibs, missing='mean'; load average "
          f"before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs\n")

    print("| FUN | time per region | kernel call | FUN | read, missing calls, rest "
          "| outside the kernel calls |")
    print("|---|---|---|---|---|---|")
    y = np.random.default_rng(1).standard_normal(n)
    baseline = None
    for name, FUN, extra in (("mean of a 100 x 100 block", small_statistic, {}),
                             ("y'Ky (one pass over K)", quadratic_form, {"y": y})):
        results, seconds, kernel, fun = one_worker(fileset, regions, FUN, **extra)
        if baseline is None:
            baseline = (list(results), seconds)
        rest = seconds - kernel - fun
        ms = 1e3 / w
        print(f"| {name} | {seconds * ms:.1f} ms | {kernel * ms:.1f} ms | {fun * ms:.1f} ms "
              f"| {rest * ms:.1f} ms | {(seconds - kernel) / seconds:.0%} |")

    print("\n| engine | workers | wall time | per region | speed-up |")
    print("|---|---|---|---|---|")
    expected = baseline[0]
    _, one = timed_scan(fileset, regions, args.repeat, workers=1)
    print(f"| calling thread | 1 | {one:.2f} s | {one / w * 1e3:.1f} ms | |", flush=True)
    for engine in engines:
        first = None
        for k in counts:
            if engine == "threads":
                results, seconds = timed_scan(fileset, regions, args.repeat, workers=k)
            else:
                results, seconds = dask_scan(fileset, regions, k, args.repeat)
            assert list(results) == expected, f"{engine} with {k} workers differs"
            first = first or seconds
            print(f"| {'threads' if engine == 'threads' else 'Dask LocalCluster'} | {k} "
                  f"| {seconds:.2f} s | {seconds / w * 1e3:.1f} ms | {first / seconds:.2f} |",
                  flush=True)
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")


def dask_scan(fileset, regions, workers, repeat):
    """A scan on a fresh local cluster of `workers` single-threaded worker
    processes; the cluster's start and each worker's first opening of the
    fileset (a scan of one region per worker) are not timed."""
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        talvo.scan_regions(fileset, regions.iloc[:4 * workers], FUN=small_statistic,
                           missing="mean", client=client, progress=False)
        return timed_scan(fileset, regions, repeat, client=client)


if __name__ == "__main__":
    main()
