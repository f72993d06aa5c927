#!/usr/bin/env bash
# Whole processes from R, PLINK fileset to IBS matrix, as an R user runs
# them (Rscript's start and library(talvo) included): the kernel straight
# from the fileset (missing = "pairwise" and "mean") at 1 and 8 threads, the
# road through genotypes() and the kernel of that matrix, and PLINK 1.9's
# --distance square ibs flat-missing beside them. Wall time and peak RSS by
# GNU time, the best of RUNS runs. Then the 500-gene scan (500 regions of 57
# markers of the real-like shape, FUN y'Ky, one BLAS thread) in R and in
# Python. The filesets are made by plink1.9 --dummy (1% missing calls):
#   real-like  1000 x 28 501     large  5000 x 40 000
# A benchmark, not a test: it prints Markdown.
#
#   bench/r-wrapper/file_kernels.sh [RUNS=3]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
build=${BUILD_DIR:-build}
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$JOBS" --target talvo talvo_data r-package >/dev/null
version=$(sed -n 's/^project(talvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
lib="$build/r-wrapper-lib"
mkdir -p "$lib"
R CMD INSTALL -l "$lib" "$build/talvo_${version}.tar.gz" >/dev/null 2>&1
sets="$build/r-wrapper-sets"
mkdir -p "$sets"
declare -A dims=([real-like]="1000 28501" [large]="5000 40000")
for shape in real-like large; do
  [ -f "$sets/$shape.bed" ] || plink1.9 --dummy ${dims[$shape]} 0.01 --make-bed --seed 13 \
    --out "$sets/$shape" >/dev/null
done

best() {  # command...: "seconds MB" of the fastest of $runs whole runs
  local out="" s k
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$sets/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
    read -r s k < "$sets/time.txt"
    if [ -z "$out" ] || awk -v a="$s" -v b="${out% *}" 'BEGIN { exit !(a < b) }'; then
      out="$s $((k / 1024))"
    fi
  done
  echo "$out"
}
kernel() {  # prefix road missing threads
  R_LIBS="$lib" best Rscript -e "suppressPackageStartupMessages(library(talvo))
    f <- read_plink('$1')
    K <- suppressMessages(if ('$2' == 'file') ibs_kernel(f, missing = '$3', threads = $4) else
                          ibs_kernel(genotypes(f), missing = '$3'))"
}

echo "| shape | road | threads | wall | peak RSS |"
echo "|---|---|---|---|---|"
for shape in real-like large; do
  p="$sets/$shape"
  for t in 1 8; do
    read -r s m <<<"$(kernel "$p" file pairwise "$t")"; echo "| $shape | R, fileset, pairwise | $t | $s s | $m MB |"
    read -r s m <<<"$(kernel "$p" file mean "$t")"; echo "| $shape | R, fileset, mean | $t | $s s | $m MB |"
    read -r s m <<<"$(best plink1.9 --bfile "$p" --distance square ibs flat-missing --threads "$t" \
                        --out "$sets/$shape-plink")"
    echo "| $shape | PLINK 1.9 flat-missing | $t | $s s | $m MB |"
  done
  read -r s m <<<"$(kernel "$p" matrix mean 1)"; echo "| $shape | R, genotypes() then matrix, mean | 1 | $s s | $m MB |"
done

echo
echo "| 500-gene scan (real-like, missing = \"mean\", FUN y'Ky) | best of $runs |"
echo "|---|---|"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
R_LIBS="$lib" Rscript - "$sets/real-like" "$runs" <<'R'
suppressPackageStartupMessages(library(talvo))
args <- commandArgs(TRUE)
fileset <- read_plink(args[1])
pos <- fileset$markers$position
genes <- data.frame(chromosome = "1", start = pos[seq(1, by = 57, length.out = 500)],
                    end = pos[seq(57, by = 57, length.out = 500)])
y <- seq_len(nrow(fileset$individuals)) %% 2 - 0.5
score <- function(K, region, y) sum(y * (K %*% y))
times <- replicate(as.integer(args[2]), system.time(
  scan_regions(fileset, genes, missing = "mean", FUN = score, y = y))[["elapsed"]])
cat(sprintf("| R | %.3f s (%.2f ms per region) |\n", min(times), 2 * min(times)))
R
TALVO_LIBRARY="$build/src/talvo.so" TALVO_DATA_LIBRARY="$build/datalayer/talvo_data.so" \
  PYTHONPATH=python/src /usr/bin/python3 - "$sets/real-like" "$runs" <<'PY'
import sys, time, warnings
import numpy as np, pandas as pd
import talvo
warnings.simplefilter("ignore", talvo.MissingCallsWarning)
fileset = talvo.read_plink(sys.argv[1])
pos = fileset.markers["position"].to_numpy()
genes = pd.DataFrame({"chromosome": "1", "start": pos[np.arange(500) * 57],
                      "end": pos[np.arange(500) * 57 + 56]})
y = (np.arange(1, len(fileset.individuals) + 1) % 2) - 0.5
times = []
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    talvo.scan_regions(fileset, genes, missing="mean", FUN=lambda K, region: float(y @ (K @ y)),
                       workers=1)
    times.append(time.perf_counter() - t)
print(f"| Python | {min(times):.3f} s ({2 * min(times):.2f} ms per region) |")
PY
