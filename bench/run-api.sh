#!/usr/bin/env bash
# Builds and runs the page API benchmarks; prints one line per figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target bench_api
"$build/bench/bench_api" --benchmark_min_time=0.5 --benchmark_format=console "$@"
