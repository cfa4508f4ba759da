#!/usr/bin/env bash
# Installs a built tree under a temporary prefix and builds the quickstart example against the
# installed files alone, with the compile line users are given:
#   cc app.c $(pkg-config --cflags --libs vekdb)
# then runs it. Checks the library's soname too: libvekdb_ffi.so.<version in vekdb.pc>.
# Usage: install_check.sh <build dir> <source dir> <C compiler> [extra compiler flags...]
set -euo pipefail
build_dir=$1 source_dir=$2 cc=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build_dir" --prefix "$tmp/prefix" >/dev/null
pc=$(find "$tmp/prefix" -name vekdb.pc)
[[ -n $pc ]] || { echo "no vekdb.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir vekdb)
soname=libvekdb_ffi.so.$(pkg-config --modversion vekdb)
readelf -d "$libdir/libvekdb_ffi.so" | grep -q "Library soname: \[$soname\]" ||
  { echo "libvekdb_ffi.so does not carry the soname $soname"; exit 1; }

# Only the installed headers and library: the example is built outside the source tree.
cp "$source_dir/examples/quickstart.c" "$tmp/app.c"
"$cc" "$tmp/app.c" $(pkg-config --cflags --libs vekdb) "$@" -o "$tmp/app"
readelf -d "$tmp/app" | grep -q "Shared library: \[$soname\]" ||
  { echo "the program does not load $soname"; exit 1; }
LD_LIBRARY_PATH=$libdir "$tmp/app" "$tmp/app.vekdb" >"$tmp/out"
grep -q "^Closed." "$tmp/out" || { cat "$tmp/out"; exit 1; }
echo "installed, built with pkg-config and ran: $soname"
