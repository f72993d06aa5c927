#!/usr/bin/env bash
# Runs the R and Python code blocks of README.md and docs/*.md as written
# (scripts/ci/run_snippets.py says which blocks run, how, and how to mark one
# that is not meant to run). Python: first the install lines of README.md
# and docs/usage-python.md, as a new user types them (a virtual environment
# under ~ that sees Debian's numpy, the package built from ./python), with ~
# standing for BUILD_DIR/doc-snippets/home; then every Python block with
# that environment's interpreter, as a script file. R blocks run with
# Rscript against the R package installed from the package tarball.
#
#   scripts/ci/doc-snippets.sh [BUILD_DIR]      (default: build)
#
# Runs the main job (scripts/run-main.sh, seconds on the bundled data) into
# BUILD_DIR/doc-snippets/out, the out/ that the snippets see: some read its
# files; its R package install (BUILD_DIR/r-library) is the one the R
# snippets use.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mkdir -p "$build/doc-snippets"
build=$(cd "$build" && pwd)

scripts/ci/run_snippets.py --self-test --build "$build"

home="$build/doc-snippets/home"
scripts/ci/run_snippets.py --install-in "$home" --build "$build" README.md docs/usage-python.md \
  > "$build/doc-snippets/install.log" 2>&1 || { tail -40 "$build/doc-snippets/install.log" >&2; exit 1; }
python="$home/talvo-env/bin/python"     # the environment README.md's install lines make
if ! (cd "$home" && env -u TALVO_LIBRARY "$python" -c "import talvo") 2>/dev/null; then
  echo "README.md's install lines left no $python that imports talvo" >&2; exit 1
fi

out="$build/doc-snippets/out"
if ! BUILD_DIR="$build" OUT_DIR="$out" scripts/run-main.sh > "$build/doc-snippets/main.log" 2>&1; then
  tail -30 "$build/doc-snippets/main.log" >&2
  exit 1
fi
rlib="$build/r-library"
echo "python: $python; R package: $rlib; out/: $out"

R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" scripts/ci/run_snippets.py \
  --python "$python" --build "$build" --link "out=$out" README.md docs/*.md
