#!/usr/bin/env bash
# Builds the shared library and the quickstart example (Release) into build/release, then runs the
# example against a database file in that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEKDB_WERROR=ON >/dev/null
cmake --build build/release
echo
build/release/examples/quickstart build/release/quickstart.vekdb
