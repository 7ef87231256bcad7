#!/bin/sh
# Growth with size and time, the launcher beside bare references (bench/scale_bench.py): torrents
# of many small files per alert mask, patch archives of many items, file.find over large folders,
# and the soaks (get_status polling while seeding; the launcher page idle, shown then hidden; the
# launcher page shown with its download stalled).
# Runs in a network namespace with only the loopback interface. Every size and duration is an
# option; a quick run:
#   bench/run-scale.sh build --rounds 1 --files 1000 --masks 0x59 --items 1000 \
#       --find-files 10000 --poll-seconds 120 --idle-seconds 120 --hidden-seconds 60 \
#       --stalled-seconds 120 --warmup 20
#   bench/run-scale.sh [BUILD_DIR] [scale_bench.py options]   (--help lists them)
# The payloads stay under $TMPDIR/kelvor-scale-bench; delete it when done.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
cmake --build "$build" --target bench_scale >/dev/null
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh \
  /usr/bin/python3 "$root/bench/scale_bench.py" "$build" "$@"
