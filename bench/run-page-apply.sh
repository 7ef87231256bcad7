#!/bin/sh
# The launcher page's apply of a patch archive against the patch engine alone, side by side:
# 65,535 small items and a few thousand real files; REPETITIONS interleaved rounds, each figure
# the median with the rounds' range (default 5 rounds).
#   bench/run-page-apply.sh [BUILD_DIR] [REPETITIONS] [LAUNCHER] [OTHER_LAUNCHER]
# LAUNCHER (default BUILD_DIR/kelvor-launcher) lets another build's page be measured;
# OTHER_LAUNCHER (a copy of an executable beside its webext folder) is measured in the same
# rounds, for a before-and-after.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
reps=${2:-5}
launcher=${3:-$build/kelvor-launcher}
cmake --build "$build" --target bench_page_apply_engine kelvor_launcher >/dev/null
exec python3 "$root/bench/page_apply.py" "$launcher" "$build/bench/bench_page_apply_engine" \
  "$build/bench-page-apply" "$reps" ${4:+"$4"}
