#!/usr/bin/env bash
# Builds the benchmarks in Release (no sanitizers) into build/bench and runs them.
# Pass a benchmark program's name to run only that one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev zlib1g-dev liblz4-dev libleveldb-dev librocksdb-dev libsqlite3-dev libhnswlib-dev dataset-fashion-mnist  # and the peers (and a data set)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEKDB_BENCH=ON >/dev/null
cmake --build build/bench
for b in build/bench/bench/*_bench; do
  if [[ $# -eq 0 || " $* " == *" $(basename "$b") "* ]]; then
    echo "== $(basename "$b")"
    "$b"
  fi
done
