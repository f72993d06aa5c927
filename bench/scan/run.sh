#!/usr/bin/env bash
# The scan benchmark: makes the synthetic fileset (5 000 individuals x
# 100 000 markers, about 128 MB, not committed) under build-bench-scan/scan/
# once, then times scan_regions in 50-marker windows in Python (calling
# thread, threads, a local Dask cluster) and in R (sequential, future
# multisession; the R package is built and installed into
# build-bench-scan/r-library). A benchmark, not a test: it prints Markdown
# and asserts only that every engine gives the same results. WINDOWS is the
# number of windows timed (from the first marker on).
#
#   bench/scan/run.sh [WINDOWS=400] [WORKERS=1,2,4,8]
set -euo pipefail
cd "$(dirname "$0")/../.."
windows=${1:-400}
workers=${2:-1,2,4,8}
build=${BUILD_DIR:-build-bench-scan}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh build bench >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target talvo talvo_data >/dev/null
export TALVO_LIBRARY="$build/src/talvo.so"
data_library=$(find "$build" -name talvo_data.so -print -quit)
[ -n "$data_library" ] && export TALVO_DATA_LIBRARY="$data_library"

fileset="$build/scan/synthetic"
if [ ! -f "$fileset.bed" ]; then
  echo "== writing $fileset.{bed,bim,fam}" >&2
  /usr/bin/python3 bench/scan/make_fileset.py "$fileset"
fi

echo "== Python" >&2
/usr/bin/python3 bench/scan/scan_python.py "$fileset" --windows "$windows" --workers "$workers"
echo
echo "== R" >&2
scripts/install-deps.sh main >&2
cmake --build "$build" --target r-package >/dev/null
version=$(sed -n 's/^project(talvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$build/r-library"
R CMD INSTALL --no-docs -l "$build/r-library" "$build/talvo_$version.tar.gz" \
  > "$build/r-install.log" 2>&1 || { tail -20 "$build/r-install.log" >&2; exit 1; }
R_LIBS="$build/r-library${R_LIBS:+:$R_LIBS}" \
  Rscript bench/scan/scan_r.R "$fileset" "$windows" "$workers"
