#!/usr/bin/env bash
# Rewrites src/ffi/hot_functions.txt, the functions the linker lays out side by side: runs durable
# inserts against a Release build under callgrind and lists the library functions they ran. Run it
# when the insert path changes shape (a function renamed, split or newly called); a stale list only
# spreads the hot code over more pages again. Usage: scripts/hot-order/regenerate.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
scripts/setup.sh valgrind python3
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vekdb_ffi
library=$(readlink -f "$build/src/ffi/libvekdb_ffi.so")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -std=c11 -Iinclude scripts/hot-order/durable_inserts.c -o "$work/inserts" \
  -L"$(dirname "$library")" -lvekdb_ffi -Wl,-rpath,"$(dirname "$library")"
valgrind --tool=callgrind --demangle=no --toggle-collect=inserts \
  --callgrind-out-file="$work/profile" "$work/inserts" "$work/database" 2>/dev/null
python3 scripts/hot-order/list_functions.py "$work/profile" "$library" \
  > src/ffi/hot_functions.txt
echo "src/ffi/hot_functions.txt: $(wc -l < src/ffi/hot_functions.txt) functions"
