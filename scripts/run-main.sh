#!/usr/bin/env bash
# The main job: builds talvo (library, tests, R package), installs the R
# package into the build folder, and computes the three kernels of the
# bundled HapMap CEU + YRI genotypes into out/: the matrices as TSV, a heatmap
# of the IBS kernel, a scan of 50-marker windows drawn as a track, and a text
# summary (docs/usage-main.md describes them). R_FUTURE_PLAN=multisession runs
# the scan on the machine's cores.
#
#   scripts/run-main.sh          (BUILD_DIR=build, OUT_DIR=out by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${OUT_DIR:-out}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh build test main

echo "== building talvo in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cmake --build "$build" --target r-package >/dev/null
version=$(sed -n 's/^project(talvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== installing the R package talvo into $build/r-library/"
mkdir -p "$build/r-library"
if ! MAKEFLAGS="-j$jobs" R CMD INSTALL --no-docs -l "$build/r-library" \
       "$build/talvo_$version.tar.gz" > "$build/r-install.log" 2>&1; then
  tail -30 "$build/r-install.log" >&2
  exit 1
fi

echo "== computing the kernels and the window scan of data/hapmap-ceu-yri-chr22 into $out/"
R_LIBS="$build/r-library${R_LIBS:+:$R_LIBS}" \
  Rscript main/run_main.R data/hapmap-ceu-yri-chr22 "$out"
