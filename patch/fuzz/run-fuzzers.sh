#!/usr/bin/env bash
# Builds and runs every libFuzzer target of the fuzz build (the *_fuzz
# executables), all at the same time, each for SECONDS, on corpora seeded by
# the *_corpus.sh scripts next to this one. Prints the executions of each.
# Usage: run-fuzzers.sh SECONDS [BUILD_DIR]   (default BUILD_DIR: build-fuzz)
# The build is configured with clang and the whole engine instrumented for
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer, with assertions on.
set -euo pipefail
seconds=${1:?usage: $0 SECONDS [BUILD_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKELVOR_FUZZ=ON -DKELVOR_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
fi
targets=()
for src in "$here"/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" --target "${targets[@]}" -j4 >/dev/null

corpus=$build/fuzz-corpus
seeds=$build/fuzz-seeds
mkdir -p "$corpus" "$seeds"
for script in "$here"/*_corpus.sh; do
  bash "$script" "$seeds" >/dev/null
done

logs=$build/fuzz-logs
mkdir -p "$logs"
pids=()
for t in "${targets[@]}"; do
  bin=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "$t: not built"; continue; }
  mkdir -p "$corpus/$t" "$seeds/$t"
  (cd "$logs" && "$bin" "$corpus/$t" "$seeds/$t" -max_total_time="$seconds" -timeout=20 \
     -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 >"$logs/$t.log" 2>&1) &
  pids+=("$!:$t")
done

status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  t=${entry#*:}
  if wait "$pid"; then
    result=clean
  else
    result="FAILED (see $logs/$t.log)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  echo "$t: $result, $runs executions in ${seconds}s, corpus $(ls "$corpus/$t" | wc -l) files"
done
exit $status
