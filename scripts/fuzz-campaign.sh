#!/usr/bin/env bash
# A long differential fuzzing campaign (the CI stage fuzzes for ~90 s).
#
#   scripts/fuzz-campaign.sh [seconds] [workers]     defaults: 3600, nproc
#
# The corpus grows in out/fuzz-campaign/corpus and survives between runs;
# failing inputs land in out/fuzz-campaign/artifacts (the run keeps going
# after one). Replay one with: build-fuzz/fuzz/kernel_differential_fuzzer FILE
# To carry the campaign's best inputs into the committed seeds:
#   build-fuzz/fuzz/kernel_differential_fuzzer -merge=1 -use_counters=0 fuzz/corpus/kernels out/fuzz-campaign/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
workers="${2:-$(nproc)}"
out=out/fuzz-campaign
mkdir -p "$out/corpus" "$out/artifacts"

FUZZ_SECONDS=0 scripts/ci/fuzz.sh >/dev/null  # build and replay the seeds
fuzzer="${TALVO_BUILD_PREFIX:-build}-fuzz/fuzz/kernel_differential_fuzzer"
"$fuzzer" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" fuzz/corpus/kernels
echo "artifacts: $(ls "$out/artifacts" | wc -l) in $out/artifacts"
