#!/usr/bin/env bash
# Builds the shared library (Release) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEKDB_WERROR=ON >/dev/null
cmake --build build/release
