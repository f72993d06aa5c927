#!/usr/bin/env bash
# Builds the benchmark program into build-bench/ and runs it on one core:
# every kernel at the gene, window and genome shapes, literal path against
# library call, the memset floor, PLINK 1.9 (IBS) and numpy with OpenBLAS
# (interaction kernel) on the same genotypes. The report (Markdown) goes to
# standard output, progress to standard error; arguments go to talvo_bench
# (--shapes=..., --kernels=..., --no-peers, --no-scaling, --seed=N).
#
#   scripts/bench.sh [talvo_bench options] > report.md
#
# TALVO_BENCH_CPU picks the core (default: the last one this shell may use).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8

scripts/install-deps.sh build bench

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTALVO_BUILD_BENCH=ON \
      -DTALVO_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$JOBS" --target talvo_bench >/dev/null

# One thread everywhere: the peers' thread pools too.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1

pin=()
if command -v taskset >/dev/null; then
  allowed=$(taskset -pc $$ | sed 's/.*: *//')
  cpu="${TALVO_BENCH_CPU:-${allowed##*[,-]}}"
  pin=(taskset -c "$cpu")
  echo "== running on CPU $cpu" >&2
fi
# What was measured: the commit, and whether the tree held more than it.
source="unknown (not a git checkout)"
if rev=$(git rev-parse --short HEAD 2>/dev/null); then
  source="git $rev"
  [ -n "$(git status --porcelain -- src include)" ] &&
    source+=" with uncommitted or untracked changes in src/ or include/"
fi
exec "${pin[@]}" build-bench/bench/talvo_bench --source="$source" "$@"
