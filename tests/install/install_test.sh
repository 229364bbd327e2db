#!/usr/bin/env bash
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib* | head -1)
# SONAME and version links.
readelf -d "$libdir/libkeldcp8.so" | grep -q 'SONAME.*libkeldcp8.so.2021'
[ -f "$prefix/include/keldc.h" ]
# pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Werror "$here/consumer.c" $(pkg-config --cflags --libs keldc) -o "$work/with_pkgconfig"
LD_LIBRARY_PATH=$libdir "$work/with_pkgconfig"
# find_package.
mkdir -p "$work/src"
cp "$here/consumer.c" "$work/src/"
cp "$here/CMakeLists.consumer.txt" "$work/src/CMakeLists.txt"
cmake -S "$work/src" -B "$work/cbuild" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cbuild" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cbuild/consumer"
if [ -x "$prefix/bin/keldc" ]; then
  LD_LIBRARY_PATH=$libdir "$prefix/bin/keldc" --version
  [ -f "$prefix/share/man/man1/keldc.1" ]
fi
echo "install test passed"
