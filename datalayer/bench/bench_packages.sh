#!/usr/bin/env bash
# Decode rate of genotypes() as R and Python users call it (the native decode
# plus the package's own work: selection, the R matrix or numpy arrays, the
# mask), on a synthetic fileset written by talvo_data_bench --write.
#
#   datalayer/bench/bench_packages.sh BUILD_DIR [individuals [markers]]
# BUILD_DIR holds talvo_data_bench, talvo_data.so and the R package tarball
# (targets talvo_data_bench, talvo_data, r-package).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
n=${2:-5000}
m=${3:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/datalayer/talvo_data_bench" --write "$work/set" "$n" "$m"
mkdir "$work/lib"
R CMD INSTALL --no-test-load -l "$work/lib" "$build"/talvo_*.tar.gz >/dev/null 2>&1

echo "R ($n x $m, best of 5):"
Rscript - "$work" <<'R'
work <- commandArgs(TRUE)[1]
library(talvo, lib.loc = file.path(work, "lib"))
fs <- read_plink(file.path(work, "set"))
rate <- function(label, f, calls = 1) {
  best <- min(replicate(5, system.time(f())[["elapsed"]]))
  cat(sprintf("  %-34s %7.0f million genotypes/s\n", label, calls / best / 1e6))
}
n <- nrow(fs$individuals); m <- nrow(fs$markers)
rate("all markers", function() genotypes(fs), n * m)
starts <- seq(1, m - 49, by = 50)
rate("50-marker regions (by index)", function() for (s in starts)
  genotypes(fs, markers = s:(s + 49)), n * 50 * length(starts))
R

echo "Python ($n x $m, best of 5):"
TALVO_DATA_LIBRARY="$build/datalayer/talvo_data.so" PYTHONPATH="$src/python/src" \
  /usr/bin/python3 - "$work" <<'PY'
import sys, time
import numpy as np
import talvo
fs = talvo.read_plink(sys.argv[1] + "/set")
n, m = len(fs.individuals), len(fs.markers)
def rate(label, f, genotypes):
    best = min(_time(f) for _ in range(5))
    print(f"  {label:34s} {genotypes / best / 1e6:7.0f} million genotypes/s")
def _time(f):
    t = time.perf_counter(); f(); return time.perf_counter() - t
rate("all markers", lambda: talvo.genotypes(fs), n * m)
starts = range(0, m - 49, 50)
def regions():
    for s in starts:  # each result dropped, as a scan does
        talvo.genotypes(fs, markers=np.arange(s, s + 50))
rate("50-marker regions (by index)", regions, n * 50 * len(starts))
PY
