#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer into build/asan and runs
# the whole test suite, then the same suites against the Release library in build/release-tests,
# then the Windows build's tests under wine and a short fuzz run. Exits non-zero when any test
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test tools (GoogleTest, ICU as the Unicode oracle, zlib and liblz4 as the references of the
# store's checksum and compressor, pkg-config and binutils for the install and export checks) and
# what regenerates the Unicode tables, beside what building needs.
scripts/setup.sh libgtest-dev libgmock-dev libicu-dev zlib1g-dev liblz4-dev pkg-config binutils \
  unicode-data python3
# Line tables (-g1) are all the sanitizers' reports need for file:line stacks, inlined frames
# included; full debug information would cost a tenth more to compile. The library compiles in
# batches (src/CMakeLists.txt); the Windows build below runs every suite against a library
# compiled file by file.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEKDB_TESTS=ON -DVEKDB_SANITIZE=ON \
  -DVEKDB_WERROR=ON -DVEKDB_UNITY_LIBRARY=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

# The library as it ships (Release, a unit per file, the slab allocator and the fork handlers in),
# which the sanitized build above cannot show, with every suite run against it.
cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEKDB_TESTS=ON \
  -DVEKDB_WERROR=ON >/dev/null
cmake --build build/release-tests
ctest --test-dir build/release-tests --output-on-failure -j "$(nproc)"

# The Windows DLL, cross-built, its suites and the quickstart under wine, and database files
# passed between it and the Linux library built above.
scripts/build-windows.sh --test

# A short fixed run of every fuzz target over the file-format parsers.
FUZZ_RUNS=${FUZZ_RUNS:-20000} scripts/fuzz.sh
