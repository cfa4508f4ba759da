#!/usr/bin/env bash
# Builds the shared library and the examples (Release) into build/release, then runs them: the
# quickstart against a database file in that folder, then the example of the query languages.
# Installs only what building needs, and lets warnings be warnings (the test script, which CI
# runs, makes them errors).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
echo
build/release/examples/quickstart build/release/quickstart.vekdb
echo
build/release/examples/queries
