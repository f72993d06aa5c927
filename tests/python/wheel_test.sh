#!/usr/bin/env bash
# The Python package as users install it: builds the wheel from python/
# (pip builds the library with CMake and puts it in the package), installs it
# into a fresh virtual environment and runs python/tests against that
# installed copy, from a folder outside the source tree. Also builds the
# sdist and a wheel from it (python3 -m build) and checks that wheel's library.
#
#   tests/python/wheel_test.sh SOURCE_DIR WORK_DIR [--install-only]
#
# WORK_DIR/venv is left behind with the package installed.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2
mode=${3:-}
python=/usr/bin/python3     # Debian's, with python3-numpy, -pip, -setuptools, -wheel

rm -rf "$work"
mkdir -p "$work/dist"
work=$(cd "$work" && pwd)

# Offline: the build uses the interpreter's own setuptools and wheel.
"$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-index \
  --wheel-dir "$work/dist" "$src/python"
wheel=$(ls "$work"/dist/talvo-*.whl)
echo "built $(basename "$wheel")"

# The other common route: python3 -m build makes an sdist (carrying the
# library's CMake sources) and builds the wheel from it, away from this tree.
"$python" -m build --no-isolation --outdir "$work/from-sdist" "$src/python" >"$work/from-sdist.log" 2>&1 \
  || { tail -30 "$work/from-sdist.log"; exit 1; }
# Asked of the wheel itself: a `| grep -q` here stops reading at the first
# match, and under pipefail the lister's broken pipe failed the check.
wheel_has() { "$python" -c 'import sys, zipfile; sys.exit(sys.argv[2] not in zipfile.ZipFile(sys.argv[1]).namelist())' "$1" "$2"; }
for lib in talvo.so talvo_data.so; do
  wheel_has "$(ls "$work"/from-sdist/talvo-*.whl)" "talvo/$lib" \
    || { echo "the wheel built from the sdist lacks talvo/$lib" >&2; exit 1; }
done
echo "built $(basename "$work"/from-sdist/talvo-*.tar.gz) and a wheel from it"

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"

# The installed package holds both libraries.
pkg=$(cd "$work" && env -u TALVO_LIBRARY "$work/venv/bin/python" -c \
  'import talvo, os; print(os.path.dirname(talvo.__file__))')
case "$pkg" in
  "$work"/venv/*) ;;
  *) echo "talvo imported from $pkg, not from the virtual environment" >&2; exit 1 ;;
esac
shipped=(talvo.so talvo_data.so)
for lib in "${shipped[@]}"; do
  [ -f "$pkg/$lib" ] || { echo "the installed package lacks $lib" >&2; exit 1; }
done
echo "installed in $pkg with ${shipped[*]}"

[ "$mode" = "--install-only" ] && exit 0
cd "$work"
env -u TALVO_LIBRARY TALVO_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$src/python/tests"
