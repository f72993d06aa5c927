#!/usr/bin/python3
"""Whole processes, PLINK fileset to IBS matrix, as a Python user runs them:
`python3 -c "import talvo; talvo.ibs_kernel(talvo.read_plink(P), ...)"`
(Python's start and imports included), beside PLINK 1.9's
`--distance square ibs flat-missing bin` at the same thread counts. Wall
time and peak RSS by GNU time, the best of a few runs. The filesets are made
by plink1.9 --dummy (1% missing calls) in a scratch folder:
  real-like  1000 x 28 501
  large      5000 x 40 000
Not a test: the numbers depend on the machine.

  TALVO_LIBRARY=build/src/talvo.so TALVO_DATA_LIBRARY=build/datalayer/talvo_data.so \\
      PYTHONPATH=python/src /usr/bin/python3 python/bench_file_kernel.py \\
      [--shapes real-like,large] [--threads 1,8] [--runs 3] [--folder DIR]
"""
import argparse
import os
import subprocess
import sys
import tempfile

SHAPES = {"real-like": (1000, 28501), "large": (5000, 40000)}
KERNEL = """
import sys, warnings
import talvo
warnings.simplefilter("ignore", talvo.MissingCallsWarning)
talvo.ibs_kernel(talvo.read_plink(sys.argv[1]), missing=sys.argv[2], threads=int(sys.argv[3]))
"""


def timed(command, runs, folder):
    """(seconds, MB) of the best of `runs` whole runs of command."""
    best = None
    for _ in range(runs):
        out = os.path.join(folder, "time.txt")
        subprocess.run(["/usr/bin/time", "-o", out, "-f", "%e %M", *command], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds, kb = open(out).read().split()
        run = (float(seconds), int(kb) / 1024)
        best = run if best is None or run[0] < best[0] else best
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shapes", default="real-like,large")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--folder", default=None)
    args = parser.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="talvo-file-kernel-")
    print("| shape | threads | missing= | talvo Python wall | peak RSS | PLINK 1.9 wall | peak RSS |")
    print("|---|---|---|---|---|---|---|")
    for shape in args.shapes.split(","):
        n, m = SHAPES[shape]
        prefix = os.path.join(folder, shape)
        if not os.path.exists(prefix + ".bed"):
            subprocess.run(["plink1.9", "--dummy", str(n), str(m), "0.01", "--make-bed",
                            "--seed", "13", "--out", prefix], check=True, capture_output=True)
        for threads in args.threads.split(","):
            plink = timed(["plink1.9", "--bfile", prefix, "--distance", "square", "ibs",
                           "flat-missing", "bin", "--threads", threads, "--out",
                           prefix + "-plink"], args.runs, folder)
            for missing in ("pairwise", "mean"):
                ours = timed([sys.executable, "-c", KERNEL, prefix, missing, threads],
                             args.runs, folder)
                print(f"| {shape} {n} x {m} | {threads} | {missing} | {ours[0]:.2f} s | "
                      f"{ours[1]:.0f} MB | {plink[0]:.2f} s | {plink[1]:.0f} MB |", flush=True)


if __name__ == "__main__":
    main()
