#!/usr/bin/env bash
# Runs the whole test suite (builds first if anything changed).
set -euo pipefail
cd "$(dirname "$0")"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
python3 scripts/check-layers.py
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
