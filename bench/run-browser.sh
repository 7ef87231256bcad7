#!/usr/bin/env bash
# Builds the launcher and the bare WebKitGTK program, then compares start-up and page-call rates.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target bench_browser
python3 bench/browser_bench.py "$build" "$@"
