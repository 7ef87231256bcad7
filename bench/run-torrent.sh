#!/bin/sh
# Torrent download on loopback: a payload of many files (1 GiB by default),
# downloaded from a seeder in a child process by bare engine sessions and by
# our client, in interleaved rounds, then the alert path alone. Prints speed
# and peak resident memory per download, and ours/bare per round. Runs inside
# a network namespace with only the loopback interface.
#   bench/run-torrent.sh [BUILD_DIR [ROUNDS [KINDS]]]
# KINDS: comma-separated, from bare-mmap,bare-pread,bare,bare-all,ours-all,ours-narrow,ours-pop,page-all,
# page-narrow,before-all,before-narrow,alert-path (all but ours-pop and the before kinds by
# default). The page kinds run the real launcher on a virtual X server and print the worst
# get_status round trip and the page timer's lateness during each download, with the peak memory
# of the launcher and of its page process; the before kinds do the same with the launcher named
# by KELVOR_LAUNCHER_BEFORE (another build, measured in the same rounds). GIB=2 makes a
# 2 GiB payload. The payload stays under $TMPDIR/kelvor-torrent-bench-<GIB>g; delete it when done.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
kinds=${3:-bare-mmap,bare,bare-all,ours-all,ours-narrow,page-all,page-narrow,alert-path}
gib=${GIB:-1}
cmake --build "$build" --target bench_torrent kelvor_launcher >/dev/null
export KELVOR_LAUNCHER="$build/kelvor-launcher" KELVOR_TORRENT_PAGE="$root/bench/torrent_page.py"
work=${TMPDIR:-/tmp}/kelvor-torrent-bench-${gib}g
payload=$work/seed/payload
if [ ! -d "$payload" ]; then
  echo "making a $gib GiB payload of 401 files under $payload ..."
  mkdir -p "$payload"
  i=0
  while [ $i -lt 400 ]; do
    # sizes from 64 KiB to about 5 MiB, about 1 GiB in all; big.bin fills up
    size=$(( (i % 20) * 262144 + 65536 ))
    mkdir -p "$payload/d$((i % 16))"
    head -c $size /dev/urandom > "$payload/d$((i % 16))/f$i.bin"
    i=$((i + 1))
  done
  total=$(du -sb "$payload" | cut -f1)
  fill=$(( (gib << 30) - total ))
  [ $fill -gt 0 ] && head -c $fill /dev/urandom > "$payload/big.bin"
fi
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh \
  "$build/bench/bench_torrent" "$work/seed" payload "$work/run" "$rounds" "$kinds"
