#!/usr/bin/env bash
# Fuzzing stage: builds the differential fuzzer (clang, libFuzzer, ASan +
# UBSan), replays the committed seed corpus, then fuzzes for a bounded time.
# Any difference between a path and the literal one, or any sanitizer report,
# fails the stage and leaves the input in $dir/artifacts/.
#
#   scripts/ci/fuzz.sh              FUZZ_SECONDS (default 90) bounds the fuzzing,
#                                   0 only replays the seeds
#                                   build dir: ${TALVO_BUILD_PREFIX:-build}-fuzz
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8
dir="${TALVO_BUILD_PREFIX:-build}-fuzz"
seconds="${FUZZ_SECONDS:-90}"
corpus=fuzz/corpus/kernels

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_FUZZERS=ON \
  -DTALVO_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$dir" -j "$JOBS" --target kernel_differential_fuzzer
fuzzer="$dir/fuzz/kernel_differential_fuzzer"

mkdir -p "$dir/artifacts"
echo "--- replaying $(ls "$corpus" | wc -l) seed inputs"
"$fuzzer" -artifact_prefix="$dir/artifacts/" "$corpus"/*

[ "$seconds" -gt 0 ] || exit 0
echo "--- fuzzing for ${seconds}s"
# New inputs go to a scratch corpus; the committed one is only read.
scratch="$dir/corpus"
mkdir -p "$scratch"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/artifacts/" "$scratch" "$corpus"
