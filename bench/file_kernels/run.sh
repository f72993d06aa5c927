#!/usr/bin/env bash
# The file-kernel benchmark: whole runs, fileset to pairwise IBS matrix,
# talvo's kernel engine (talvo_file_kernel) beside PLINK 1.9
# (--distance square ibs flat-missing, with "bin" output like talvo's, and
# with its default text output as users run it), at 1 and 8 threads each,
# wall time and peak RSS (GNU time). The filesets are made once by
# plink1.9 --dummy (1% missing calls) under build-bench-files/sets/:
#   real-like  1000 x 28 501  (the shape of the issue's real fileset)
#   large      5000 x 40 000
# Then the engine's pairwise path beside the library's fast path, in memory
# (talvo_engine_bench). A benchmark, not a test: it prints Markdown and
# asserts only that talvo's and PLINK's matrices agree to within 1e-15.
#
#   bench/file_kernels/run.sh [SHAPES=real-like,large] [THREADS=1,8]
set -euo pipefail
cd "$(dirname "$0")/../.."
shapes=${1:-real-like,large}
threads=${2:-1,8}
build=${BUILD_DIR:-build-bench-files}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh build bench >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_BENCH=ON -DTALVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target talvo_file_kernel talvo_engine_bench >/dev/null
tool="$build/bench/file_kernels/talvo_file_kernel"
sets="$build/sets"
mkdir -p "$sets"

declare -A dims=([real-like]="1000 28501" [large]="5000 40000")

run() {  # command...: one whole run, "seconds KB" on stdout
  /usr/bin/time -o "$sets/time.txt" -f "%e %M" "$@" >/dev/null 2>&1
  cat "$sets/time.txt"
}

echo "| shape | threads | talvo wall | talvo peak RSS | PLINK 1.9 bin wall | PLINK peak RSS | PLINK text wall | PLINK bin / talvo |"
echo "|---|---|---|---|---|---|---|---|"
for shape in ${shapes//,/ }; do
  read -r n m <<<"${dims[$shape]}"
  prefix="$sets/$shape"
  if [ ! -f "$prefix.bed" ]; then
    echo "== making $prefix ($n x $m, 1% missing)" >&2
    plink1.9 --dummy "$n" "$m" 0.01 --make-bed --seed 13 --out "$prefix" >/dev/null
  fi
  for t in ${threads//,/ }; do
    echo "== $shape, $t thread(s)" >&2
    read -r ts tk <<<"$(run "$tool" "$prefix" "$sets/$shape-talvo.bin" --threads="$t")"
    read -r ps pk <<<"$(run plink1.9 --bfile "$prefix" --distance square ibs flat-missing bin \
                          --threads "$t" --out "$sets/$shape-plink")"
    read -r pt _ <<<"$(run plink1.9 --bfile "$prefix" --distance square ibs flat-missing \
                         --threads "$t" --out "$sets/$shape-plink-text")"
    /usr/bin/python3 - "$sets/$shape-talvo.bin" "$sets/$shape-plink.mibs.bin" <<'PY'
import sys, numpy as np
a, b = (np.fromfile(p) for p in sys.argv[1:3])
d = np.abs(a - b)
assert a.shape == b.shape and np.nanmax(d) <= 1e-15, f"talvo and PLINK differ by {np.nanmax(d)}"
PY
    ratio=$(awk -v p="$ps" -v t="$ts" 'BEGIN { printf "%.1f", p / t }')
    echo "| $shape $n x $m | $t | $ts s | $((tk / 1024)) MB | $ps s | $((pk / 1024)) MB | $pt s | $ratio |"
  done
done

echo
echo "== the pairwise path beside the library's fast path" >&2
"$build/bench/file_kernels/talvo_engine_bench" --shapes=window,genome
