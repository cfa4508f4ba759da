#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz, writes a fresh seed corpus of small valid inputs, and runs every target for a
# fixed number of inputs (FUZZ_RUNS, default 100000). Exits non-zero when a target finds a crash.
#
# Line tables (-gline-tables-only) give a finding's stack its files and lines; full debug
# information would only make the build slower. The library compiles in batches, as in the
# sanitized test build (src/CMakeLists.txt).
#
# clang 16 is used: the standard library's std::expected does not build with clang 14, and the
# feature macro it checks is raised by hand because clang 16 implements what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-16 libclang-rt-16-dev
runs=${FUZZ_RUNS:-100000}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -gline-tables-only -O1"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DVEKDB_FUZZ=ON -DVEKDB_UNITY_LIBRARY=ON \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(header_manifest wal_replay sstable store_open prop_codec graph_records sql_parse
         sql_run graph_query ann_graph fulltext_query)
cmake --build build/fuzz --target make_fuzz_corpus "${targets[@]/#/fuzz_}"
rm -rf build/fuzz/corpus
build/fuzz/fuzz/make_fuzz_corpus build/fuzz/corpus
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  log=build/fuzz/fuzz_"$t".log
  if build/fuzz/fuzz/fuzz_"$t" -runs="$runs" -seed=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/crash-"$t"- build/fuzz/corpus/"$t" >"$log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^Done [0-9]+ runs' "$log" | tail -1)"
  else
    tail -40 "$log"
    echo "fuzz_$t failed (log: $log)"
    exit 1
  fi
done
