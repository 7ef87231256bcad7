#!/bin/sh
# Download of a 500 MB body from a local server (127.0.0.1): the launcher's download client
# against curl -o of the same URL, taking turns; prints the median throughput of each, their
# ratio and our process's memory before and at its peak.
#   bench/run-download.sh [BUILD_DIR] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
cmake --build "$build" --target bench_download >/dev/null
work=$build/bench-download
mkdir -p "$work/served"
body=$work/served/body.bin
[ -s "$body" ] || head -c 500000000 /dev/urandom > "$body"

# The server ends when its standard input does: keep a pipe open to it.
fifo=$work/server.in
rm -f "$fifo" "$work/port"; mkfifo "$fifo"
python3 "$root/browser/webkit/soup/tests/http_server.py" "$work/served" < "$fifo" > "$work/port" &
server=$!
exec 3> "$fifo"
trap 'exec 3>&-; kill $server 2>/dev/null; rm -f "$fifo" "$work/out.bin"' EXIT
while [ ! -s "$work/port" ]; do sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/file/body.bin"

: > "$work/ours.txt"; : > "$work/curl.txt"
i=0
while [ $i -lt "$rounds" ]; do
  "$build/bench/bench_download" "$url" "$work/out.bin" >> "$work/ours.txt"
  cmp -s "$body" "$work/out.bin" || { echo "ours: wrong content" >&2; exit 1; }
  curl -s -o "$work/out.bin" -w '%{time_total} %{size_download}\n' "$url" >> "$work/curl.txt"
  i=$((i + 1))
done
python3 - "$work/ours.txt" "$work/curl.txt" <<'PY'
import statistics, sys
def rows(path):
    return [line.split() for line in open(path) if line.strip()]
ours, curl = rows(sys.argv[1]), rows(sys.argv[2])
mbps = lambda r: int(r[1]) / float(r[0]) / 1e6
o = statistics.median(mbps(r) for r in ours)
c = statistics.median(mbps(r) for r in curl)
print('body %d bytes, %d rounds' % (int(ours[0][1]), len(ours)))
print('median ours %.0f MB/s, curl %.0f MB/s, ratio %.2f' % (o, c, o / c))
print('ours memory: %d KiB before the request, %d KiB at the peak' % (int(ours[0][2]), max(int(r[3]) for r in ours)))
PY
