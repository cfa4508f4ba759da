#!/usr/bin/env bash
# Cross-builds the 64-bit Windows DLL with Debian's mingw-w64 (cmake/mingw-w64-x86_64.cmake) into
# build/windows: build/windows/src/ffi/vekdb_ffi.dll, its import library libvekdb_ffi.dll.a and
# the module-definition file vekdb_ffi.def. It then checks the DLL's tables: as many exports as
# the interface has and no others, and imports of DLLs that ship with Windows only.
#
# With --test it also builds the GoogleTest suites for Windows and runs them under wine64 in a
# fresh, headless wine prefix in a temporary folder (each suite program once), runs the examples
# there and compares what they print with the Linux build's, and passes database files between the
# Linux library and the DLL in both directions. The Linux build it compares with is build/asan
# (VEKDB_LINUX_BUILD to use another), which scripts/test.sh makes first.
#
# JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
if [[ "${1:-}" == "--test" ]]; then
  run_tests=1
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--test]" >&2
  exit 2
fi

extra=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
((run_tests)) && extra+=(wine64 googletest)
scripts/setup.sh "${extra[@]}"

build=build/windows
tests=OFF
((run_tests)) && tests=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVEKDB_WERROR=ON -DVEKDB_TESTS="$tests" >/dev/null
cmake --build "$build" ${JOBS:+-j "$JOBS"}

# ---- The DLL's tables ----
dll="$build/src/ffi/vekdb_ffi.dll"
def="$build/src/ffi/vekdb_ffi.def"
table=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(sed -n 's/^\t\[ *[0-9]*\] \([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' <<<"$table" | sort)
listed=$(sed -n 's/^  \([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$def" | sort)
if [[ "$exports" != "$listed" || $(wc -l <<<"$exports") -ne 382 ]]; then
  echo "the DLL exports $(wc -l <<<"$exports") names; expected the 382 of $def" >&2
  exit 1
fi
system_dlls="^(kernel32|msvcrt|ntdll|advapi32|bcrypt|ws2_32)\.dll$"
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$table")
if grep -viE "$system_dlls" <<<"$imports"; then
  echo "the DLL needs DLLs that do not ship with Windows (above)" >&2
  exit 1
fi
echo "$dll: 382 exports; imports $(tr '\n' ' ' <<<"$imports")"
((run_tests)) || exit 0

# ---- Under wine ----
linux=${VEKDB_LINUX_BUILD:-build/asan}
for program in examples/quickstart examples/queries tests/ffi/file_exchange_test; do
  if [[ ! -x "$linux/$program" ]]; then
    echo "$linux/$program is missing: build the Linux test build first (scripts/test.sh)" >&2
    exit 1
  fi
done

wine=/usr/lib/wine/wine64
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
# The prefix is made once, before programs start side by side.
"$wine" wineboot --init >/dev/null 2>&1
# A suite that fails is run once more: now and then a program under wine fails to start at all.
ctest --test-dir "$build" --output-on-failure -j 2 --repeat until-pass:2

# Runs a program with its output kept aside, shown only when it fails.
quietly() {
  if ! "$@" >"$scratch/run.log" 2>&1; then
    cat "$scratch/run.log"
    echo "failed: $*" >&2
    exit 1
  fi
}

root=$PWD
mkdir -p "$scratch/linux" "$scratch/windows" "$scratch/exchange"

# The examples print the same under wine as on Linux.
for example in quickstart queries; do
  (cd "$scratch/linux" && "$root/$linux/examples/$example" $example.vekdb) >"$scratch/linux.txt"
  (cd "$scratch/windows" && "$wine" "$root/$build/examples/$example.exe" $example.vekdb) |
    tr -d '\r' >"$scratch/windows.txt"
  if ! diff -u "$scratch/linux.txt" "$scratch/windows.txt"; then
    echo "the $example example prints differently under wine (diff above)" >&2
    exit 1
  fi
  echo "$example: the same output under wine as on Linux"
done

# Files written by each build open, read, verify and take writes under the other.
cd "$scratch/exchange"
quietly "$root/$linux/tests/ffi/file_exchange_test" write from-linux.vekdb
quietly "$wine" "$root/$build/tests/ffi/file_exchange_test.exe" write from-windows.vekdb
quietly "$wine" "$root/$build/tests/ffi/file_exchange_test.exe" check from-linux.vekdb
quietly "$root/$linux/tests/ffi/file_exchange_test" check from-windows.vekdb
cd "$root"
echo "database files: written on Linux and read under wine, and the other way round"
