#!/usr/bin/env bash
# Runs the R and Python code blocks of README.md and docs/*.md as written
# (scripts/ci/run_snippets.py says which blocks run, how, and how to mark one
# that is not meant to run): Python blocks with /usr/bin/python3 in the
# virtual environment that holds the installed wheel, R blocks with Rscript
# against the R package installed from the package tarball.
#
#   scripts/ci/doc-snippets.sh [BUILD_DIR]      (default: build)
#
# Reuses the venv of the ctest test python.wheel when it is there. Runs the
# main job (scripts/run-main.sh, seconds on the bundled data) into
# BUILD_DIR/doc-snippets/out, the out/ that the snippets see: some read its
# files; its R package install (BUILD_DIR/r-library) is the one the R
# snippets use.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mkdir -p "$build/doc-snippets"
build=$(cd "$build" && pwd)

venv="$build/tests/python/wheel/venv"
if ! env -u TALVO_LIBRARY "$venv/bin/python" -c 'import talvo' 2>/dev/null; then
  tests/python/wheel_test.sh . "$build/tests/python/wheel" --install-only
fi

out="$build/doc-snippets/out"
if ! BUILD_DIR="$build" OUT_DIR="$out" scripts/run-main.sh > "$build/doc-snippets/main.log" 2>&1; then
  tail -30 "$build/doc-snippets/main.log" >&2
  exit 1
fi
rlib="$build/r-library"
echo "python: $venv; R package: $rlib; out/: $out"

scripts/ci/run_snippets.py --self-test --python "$venv/bin/python" --build "$build"
R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" scripts/ci/run_snippets.py \
  --python "$venv/bin/python" --build "$build" --link "out=$out" README.md docs/*.md
