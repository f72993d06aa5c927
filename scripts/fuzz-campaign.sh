#!/usr/bin/env bash
# A long fuzzing campaign (the CI stage fuzzes for ~90 s, each reader ~15 s).
#
#   scripts/fuzz-campaign.sh [seconds] [workers] [target]
#       defaults: 3600, nproc, kernels; target: kernels (the differential
#       fuzzer) or a reader: fileset, bed_file, region_columns, vcf
#
# The corpus grows in out/fuzz-campaign/TARGET/corpus and survives between
# runs; failing inputs land in out/fuzz-campaign/TARGET/artifacts (the run
# keeps going after one). Replay one with the fuzzer and the file:
#   build-fuzz/fuzz/kernel_differential_fuzzer FILE
#   build-fuzz/fuzz/readers/vcf_fuzzer FILE
# To carry the campaign's best inputs into the committed seeds:
#   FUZZER -merge=1 -use_counters=0 fuzz/corpus/TARGET out/fuzz-campaign/TARGET/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
workers="${2:-$(nproc)}"
target="${3:-kernels}"
out="out/fuzz-campaign/$target"
mkdir -p "$out/corpus" "$out/artifacts"

FUZZ_SECONDS=0 scripts/ci/fuzz.sh >/dev/null  # build and replay the seeds
build="${TALVO_BUILD_PREFIX:-build}-fuzz/fuzz"
if [ "$target" = kernels ]; then
  fuzzer="$build/kernel_differential_fuzzer"
else
  fuzzer="$build/readers/${target}_fuzzer"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
dict=()
[ -f "fuzz/readers/$target.dict" ] && dict=(-dict="fuzz/readers/$target.dict")
"$fuzzer" "${dict[@]}" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "fuzz/corpus/$target"
echo "artifacts: $(ls "$out/artifacts" | wc -l) in $out/artifacts"
