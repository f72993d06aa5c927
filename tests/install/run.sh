#!/usr/bin/env bash
# Installs the built talvo into a fresh prefix, then builds and runs a small
# consumer against it twice: once found with find_package(talvo CONFIG), once
# with pkg-config.
#
#   tests/install/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name talvo.so -print -quit)")
for f in "$prefix/include/talvo.h" "$libdir/cmake/talvo/talvoConfig.cmake" \
         "$libdir/pkgconfig/talvo.pc"; do
  [ -f "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# Only the library, its header and the two package descriptions: nothing of
# the internal static library.
if find "$prefix" -name '*.a' | grep -q .; then
  echo "a static library was installed:" >&2; find "$prefix" -name '*.a' >&2; exit 1
fi

echo "== find_package(talvo CONFIG)"
cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -o "$work/pc-consumer" "$here/consumer/consumer.c" $(pkg-config --cflags --libs talvo) \
   -Wl,-rpath,"$(pkg-config --variable=libdir talvo)"
"$work/pc-consumer"
# Both consumers must have taken the installed library, not the build tree's.
for exe in "$work/cmake-build/consumer" "$work/pc-consumer"; do
  found=$(ldd "$exe" | awk '$1 == "talvo.so" { print $3 }')
  if [ -z "$found" ] || [ "$(realpath "$found")" != "$(realpath "$libdir/talvo.so")" ]; then
    echo "$exe: not linked to the installed talvo.so" >&2; ldd "$exe" >&2; exit 1
  fi
done
echo "install test: both consumers built and ran against $prefix"
