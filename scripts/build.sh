#!/usr/bin/env bash
# Builds the shared library and the quickstart example (Release) into build/release, then runs the
# example against a database file in that folder. Installs only what building needs, and lets
# warnings be warnings (the test script, which CI runs, makes them errors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
echo
build/release/examples/quickstart build/release/quickstart.vekdb
