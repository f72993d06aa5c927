#!/usr/bin/env bash
# Runs every test of talvo: the library built and tested as shipped, then the
# further stages below. Stops at the first failing stage.
#
#   scripts/test.sh            (run from anywhere; builds into build/)
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8

scripts/install-deps.sh build test

# Each stage's heading says how long the one before it took, so a CI log
# shows where the minutes go.
started=$SECONDS
stage() {
  [ -n "${current:-}" ] && echo "=== ($current: $((SECONDS - started)) s)"
  current=$1; started=$SECONDS
  echo; echo "=== $1"
}

stage "build (Release) and unit/contract tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

stage "R package: R CMD check --as-cran"
scripts/ci/r-check.sh build

stage "docs: the R and Python blocks of README.md and docs/ run as written"
scripts/ci/doc-snippets.sh build

stage "main job: filesets with windows without a result (the package the docs stage installed)"
Rscript tests/main/main_job_test.R build/r-library

# The fuzzers fuzz for a fixed time on one core each, and the sanitizer
# builds wait on a few long units: side by side they take little more than
# the longer of the two. The sanitizers' marker-limit run comes after, alone.
stage "sanitizers (ASan + UBSan suite, TSan concurrency) beside differential fuzzing (seed replay, bounded run)"
mkdir -p build
scripts/ci/fuzz.sh >build/fuzz-stage.log 2>&1 &
fuzzing=$!
if ! scripts/ci/sanitizers.sh main; then
  pkill -P "$fuzzing" || true; kill "$fuzzing" 2>/dev/null || true
  exit 1
fi
echo "=== differential fuzzing (it ran beside the sanitizers)"
if ! wait "$fuzzing"; then
  cat build/fuzz-stage.log
  echo "the fuzzing stage failed (its log: build/fuzz-stage.log)"
  exit 1
fi
cat build/fuzz-stage.log
scripts/ci/sanitizers.sh marker-limit

echo "=== ($current: $((SECONDS - started)) s)"
echo
echo "all test stages passed in $SECONDS s"
