#!/usr/bin/env bash
# Installs the built talvo into a fresh prefix, then builds and runs a small
# consumer against it, as a downstream project would, with LD_LIBRARY_PATH
# unset: found with find_package(talvo CONFIG) (run from its build folder and
# once installed into a prefix of its own), and with pkg-config --cflags
# --libs alone. Each must run, and must have loaded the installed talvo.so.
#
#   tests/install/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
unset LD_LIBRARY_PATH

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

# Runs a consumer and checks that the loader took the installed talvo.so.
run_consumer() {
  "$1"
  found=$(ldd "$1" | awk '$1 == "talvo.so" { print $3 }')
  if [ -z "$found" ] || [ "$(realpath "$found")" != "$(realpath "$libdir/talvo.so")" ]; then
    echo "$1: not linked to the installed talvo.so" >&2; ldd "$1" >&2; exit 1
  fi
}

echo "== find_package(talvo CONFIG)"
cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
run_consumer "$work/cmake-build/consumer"
# Installing a program drops the run paths CMake added for its build folder.
cmake --install "$work/cmake-build" --prefix "$work/consumer-prefix" >/dev/null
run_consumer "$work/consumer-prefix/bin/consumer"

echo "== pkg-config"
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -o "$work/pc-consumer" "$here/consumer/consumer.c" \
   $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs talvo)
run_consumer "$work/pc-consumer"
echo "install test: the consumers built and ran against $prefix without LD_LIBRARY_PATH"
