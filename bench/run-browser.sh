#!/usr/bin/env bash
# Builds the launcher and the bare WebKitGTK program, then compares them (bench/browser_bench.py):
# start-up and page-call rates by default (--only startup|calls for one half; --other PATH for a
# second launcher build in the same rounds); --big (64 MiB echo_sync: time and peak memory),
# --growth N (web-process memory over N calls), --soak SECONDS (status polling, growth per hour).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target bench_browser
python3 bench/browser_bench.py "$build" "$@"
