#!/bin/sh
# Torrent download on loopback: a 1 GiB payload of many files, downloaded from
# a seeding engine session by a bare engine session and by our client (two
# rounds each, alternating), then the alert path alone. Runs inside a network
# namespace with only the loopback interface.
#   bench/run-torrent.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target bench_torrent >/dev/null
work=${TMPDIR:-/tmp}/kelvor-torrent-bench
payload=$work/seed/payload
if [ ! -d "$payload" ]; then
  echo "making a 1 GiB payload of 400 files under $payload ..."
  mkdir -p "$payload"
  i=0
  while [ $i -lt 400 ]; do
    # sizes from 64 KiB to about 5 MiB, 1 GiB in all
    size=$(( (i % 20) * 262144 + 65536 ))
    mkdir -p "$payload/d$((i % 16))"
    head -c $size /dev/urandom > "$payload/d$((i % 16))/f$i.bin"
    i=$((i + 1))
  done
  total=$(du -sb "$payload" | cut -f1)
  fill=$(( (1 << 30) - total ))
  [ $fill -gt 0 ] && head -c $fill /dev/urandom > "$payload/big.bin"
fi
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh \
  "$build/bench/bench_torrent" "$work/seed" payload "$work/run"
