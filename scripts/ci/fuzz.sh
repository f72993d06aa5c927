#!/usr/bin/env bash
# Fuzzing stage: builds the differential fuzzer of the kernels and the
# fuzzers of the data layer's readers (clang, libFuzzer, ASan + UBSan),
# replays the committed seed corpora, then fuzzes each for a bounded time.
# Any difference between a path and the literal one, any reader result
# that is not its reference's, or any sanitizer report fails the stage and
# leaves the input in $dir/artifacts/.
#
#   scripts/ci/fuzz.sh              FUZZ_SECONDS (default 90) bounds the kernels'
#                                   fuzzing, FUZZ_READER_SECONDS (default 15)
#                                   each reader's; 0 only replays the seeds
#                                   build dir: ${TALVO_BUILD_PREFIX:-build}-fuzz
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8
dir="${TALVO_BUILD_PREFIX:-build}-fuzz"
seconds="${FUZZ_SECONDS:-90}"
reader_seconds="${FUZZ_READER_SECONDS:-15}"
[ "$seconds" -gt 0 ] || reader_seconds=0
corpus=fuzz/corpus/kernels
readers=(fileset bed_file region_columns vcf)

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_FUZZERS=ON \
  -DTALVO_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$dir" -j "$JOBS" --target kernel_differential_fuzzer "${readers[@]/%/_fuzzer}"
fuzzer="$dir/fuzz/kernel_differential_fuzzer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"

# A reader's fuzzer, its output kept in a log: the last line shown, or its
# end when it fails.
run_reader() {  # name args...
  local name="$1" log="$dir/$1.log" dict=()
  shift
  [ -f "fuzz/readers/$name.dict" ] && dict=(-dict="fuzz/readers/$name.dict")
  if ! "$dir/fuzz/readers/${name}_fuzzer" "${dict[@]}" -artifact_prefix="$dir/artifacts/" "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "the $name fuzzer failed (its input is in $dir/artifacts/)"
    exit 1
  fi
  tail -n 1 "$log"
}

mkdir -p "$dir/artifacts"
echo "--- replaying $(ls "$corpus" | wc -l) seed inputs"
"$fuzzer" -artifact_prefix="$dir/artifacts/" "$corpus"/*
for r in "${readers[@]}"; do
  echo "--- $r: replaying $(ls "fuzz/corpus/$r" | wc -l) seed inputs"
  run_reader "$r" -runs=0 "fuzz/corpus/$r"
done

[ "$seconds" -gt 0 ] || exit 0
echo "--- fuzzing for ${seconds}s"
# New inputs go to a scratch corpus; the committed one is only read.
scratch="$dir/corpus"
mkdir -p "$scratch"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$dir/artifacts/" "$scratch" "$corpus"
for r in "${readers[@]}"; do
  echo "--- $r: fuzzing for ${reader_seconds}s"
  mkdir -p "$scratch-$r"
  run_reader "$r" -max_total_time="$reader_seconds" -timeout=10 "$scratch-$r" "fuzz/corpus/$r"
done
