#!/usr/bin/env bash
# Runs the whole test suite (builds first if anything changed). KELVOR_BUILD_DIR names another
# build folder, e.g. a Debug build whose thread checks and asserts are live.
set -euo pipefail
cd "$(dirname "$0")"
build="${KELVOR_BUILD_DIR:-build}"
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
python3 scripts/check-layers.py
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
