#!/usr/bin/env bash
# The R wrapper's benchmark: builds the library (build/) and the R package,
# installs the package into build/r-wrapper-lib, builds the C yardstick
# (direct.c, linked to build/src/talvo.so) and times both on one core; then,
# with --memory, the peak resident size of one ibs_kernel call at
# N = 20 000 (about 3.5 GB; /usr/bin/time -v). Prints Markdown.
#
#   bench/r-wrapper/run.sh [--memory] [REPS]
# TALVO_BENCH_CPU picks the core (default: the last one this shell may use).
set -euo pipefail
cd "$(dirname "$0")/../.."
memory=0
[ "${1:-}" = "--memory" ] && { memory=1; shift; }
reps=${1:-5}
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS" --target talvo r-package >/dev/null
version=$(sed -n 's/^project(talvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
lib=build/r-wrapper-lib
mkdir -p "$lib"
R CMD INSTALL -l "$lib" "build/talvo_${version}.tar.gz" >/dev/null 2>&1
cc -O2 -Iinclude bench/r-wrapper/direct.c -o build/r-wrapper-direct \
   build/src/talvo.so -Wl,-rpath,"$PWD/build/src"

pin=()
if command -v taskset >/dev/null; then
  allowed=$(taskset -pc $$ | sed 's/.*: *//')
  pin=(taskset -c "${TALVO_BENCH_CPU:-${allowed##*[,-]}}")
fi
"${pin[@]}" Rscript bench/r-wrapper/wrapper.R "$lib" build/r-wrapper-direct "$reps"
if [ "$memory" = 1 ]; then
  echo
  /usr/bin/time -v Rscript bench/r-wrapper/peak_memory.R "$lib" 20000 1000 \
    2> build/r-wrapper-memory.txt
  grep -E "Maximum resident" build/r-wrapper-memory.txt
fi
