#!/usr/bin/env bash
# Builds the R package's source tarball (target r-package) and runs
# R CMD check --as-cran on it, the package's testthat tests and Rd examples
# included. Fails on any ERROR or WARNING; NOTEs are printed.
#
#   scripts/ci/r-check.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

cmake --build "$build" --target r-package >/dev/null
version=$(sed -n 's/^project(talvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tarball="talvo_${version}.tar.gz"

# An offline machine: no CRAN incoming checks (they query CRAN), no check of
# file times against a time server. --no-manual: the PDF manual needs a LaTeX
# installation; the Rd files are still checked and rendered to HTML and text.
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export _R_CHECK_SYSTEM_CLOCK_=false

cd "$build"
rm -rf talvo.Rcheck
set +e
R CMD check --as-cran --no-manual "$tarball" > r-check.log 2>&1
rc=$?
set -e
status=$(grep '^Status:' talvo.Rcheck/00check.log 2>/dev/null || true)
grep -E '(NOTE|WARNING|ERROR)$' -A12 talvo.Rcheck/00check.log 2>/dev/null || true
echo "R CMD check: ${status:-no status line (see $build/r-check.log)}"
if [ "$rc" -ne 0 ] || [ -z "$status" ] || echo "$status" | grep -qE 'ERROR|WARNING'; then
  tail -40 r-check.log
  exit 1
fi

# The package DLL reaches the kernels through its registration table only.
exports=$(nm -D --defined-only talvo.Rcheck/talvo/libs/talvo.so | awk '{ print $3 }')
if [ "$exports" != "R_init_talvo" ]; then
  echo "the package DLL exports more than R_init_talvo: ${exports//$'\n'/ }" >&2
  exit 1
fi
echo "package DLL exports: $exports"
