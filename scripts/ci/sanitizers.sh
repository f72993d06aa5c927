#!/usr/bin/env bash
# Sanitizer stage: the library and its tests built with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer (every variant, contract and
# reliability test, and the data layer's tests), then the concurrency
# test, the kernel engine's and the sources' tests under ThreadSanitizer.
#
#   scripts/ci/sanitizers.sh [PART]   build dirs: ${TALVO_BUILD_PREFIX:-build}-asan, -tsan
#
# PART: all (the default); main, everything but the marker-limit run; or
# marker-limit, that run alone (its derived weights take most of a 24 GB
# machine's memory, so scripts/test.sh runs it once nothing else runs).
#
# Only the test binaries that make sense under a sanitizer are built and run,
# directly (hosts such as R or Python cannot load an instrumented library, and
# the checks of the library file describe the release build).
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS="${JOBS:-$(nproc)}"
[ "$JOBS" -gt 8 ] && JOBS=8
prefix="${TALVO_BUILD_PREFIX:-build}"
part="${1:-all}"
case "$part" in all | main | marker-limit) ;; *) echo "unknown part: $part" >&2; exit 2 ;; esac

configure() {  # dir sanitizers
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTALVO_SANITIZE="$2" >/dev/null
}

# Test binaries run $JOBS at a time (most are single-threaded), each into a
# log of its own; the logs are shown in order with each binary's seconds, and
# every failing one in full.
run_tests() {  # dir binaries...
  local dir="$1" logs failed=0 t
  shift
  logs="$(mktemp -d)"
  printf '%s\n' "$@" | xargs -P "$JOBS" -I{} bash -c '
    bin="$(find "$1/tests" -type f -name "$2" -perm -u+x | head -n 1)"
    start=$SECONDS
    if [ -n "$bin" ] && "$bin" --gtest_brief=1 >"$3/$2.log" 2>&1; then status=0; else status=1; fi
    [ -n "$bin" ] || echo "no test binary named $2 in $1/tests" >"$3/$2.log"
    echo "$status $((SECONDS - start))" >"$3/$2.status"' _ "$dir" {} "$logs"
  for t in "$@"; do
    local status seconds
    read -r status seconds <"$logs/$t.status"
    echo "--- $t ($seconds s)"
    if [ "$status" -ne 0 ]; then cat "$logs/$t.log"; failed=1; else tail -n 1 "$logs/$t.log"; fi
  done
  rm -rf "$logs"
  return "$failed"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

asan_tests=(contract_test variants_test reliability_test no_allocation_test concurrency_test datalayer_decode_test
            datalayer_tables_test datalayer_kernels_test datalayer_vcf_test datalayer_vcf_agreement_test
            datalayer_vcf_cases_test datalayer_cases_test datalayer_sources_test datalayer_memory_limit_test
            datalayer_kernels_memory_test datalayer_kernels_source_test datalayer_readers_test)
asan_build() {
  configure "$prefix-asan" "address,undefined"
  cmake --build "$prefix-asan" -j "$JOBS" --target talvo "${asan_tests[@]}" marker_limit_test
}
if [ "$part" != marker-limit ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($prefix-asan)"
  asan_build
  run_tests "$prefix-asan" "${asan_tests[@]}"

  # The engine (its stop at every block boundary on more threads than cores
  # among its tests) and the sources read by many threads at once.
  tsan_tests=(concurrency_test datalayer_kernels_test datalayer_sources_test datalayer_kernels_source_test
              datalayer_vcf_test)
  echo "== ThreadSanitizer ($prefix-tsan)"
  configure "$prefix-tsan" "thread"
  cmake --build "$prefix-tsan" -j "$JOBS" --target talvo "${tsan_tests[@]}"
  run_tests "$prefix-tsan" "${tsan_tests[@]}"
fi

if [ "$part" != main ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer, marker counts up to INT32_MAX ($prefix-asan)"
  asan_build
  # Where a 32-bit chunk start would overflow (UBSan reports it even where a
  # release build happens to work). The weighted kernel's pair cases (its
  # chunk loop breaks out at the last chunk) take minutes under ASan; the
  # release build runs them. Alone: the derived weights at that count take
  # most of the machine's memory.
  GTEST_FILTER='-*weighted_ibs*' JOBS=1 run_tests "$prefix-asan" marker_limit_test
fi
