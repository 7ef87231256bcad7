#!/bin/sh
# LZMA2 decoding: our decoder against liblzma on a 256 MiB stream of mixed
# text and machine code, side by side; prints medians, their ratio and the
# peak memory of one decode with each.
#   bench/run-lzma.sh [BUILD_DIR] [REPETITIONS]
# KELVOR_BENCH_BASELINE=PATH adds another build's bench_lzma to the
# interleaved rounds, for figures before and after a change.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
reps=${2:-5}
cmake --build "$build" --target bench_lzma >/dev/null
work=$build/bench-lzma
mkdir -p "$work"
data=$work/mixed.bin
stream=$work/mixed.lzma2
prop=22  # 8 MiB dictionary

if [ ! -s "$stream" ]; then
  echo "making $data (256 MiB) ..."
  python3 - "$data" <<'PY'
import os, random, sys
random.seed(1)
size, block = 256 << 20, 1 << 20
words = [''.join(random.choice('etaoinshrdlucmfwypvbgkjqxz') for _ in range(random.randint(1, 10)))
         for _ in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(words))]
def text_block():
    out = []
    n = 0
    while n < block:
        line = ' '.join(random.choices(words, weights, k=random.randint(4, 16))) + '.\n'
        out.append(line)
        n += len(line)
    return ''.join(out).encode()[:block]
def binaries():
    for d in ('/usr/bin', '/usr/lib/x86_64-linux-gnu'):
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, 'rb') as f:
                    yield f.read()
bins = binaries()
pending = b''
with open(sys.argv[1], 'wb') as out:
    written = 0
    while written < size:
        if (written // block) % 2 == 0:
            chunk = text_block()
        else:
            while len(pending) < block:
                pending += next(bins)
            chunk, pending = pending[:block], pending[block:]
        out.write(chunk)
        written += len(chunk)
PY
  echo "compressing with xz (raw LZMA2, preset 6, 8 MiB dictionary) ..."
  xz --format=raw --lzma2=preset=6,dict=8MiB -T1 -c < "$data" > "$stream"
fi
ls -l "$data" "$stream"

bin=$build/bench/bench_lzma
"$bin" "$stream" $prop --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/result.json" --benchmark_out_format=json
python3 - "$work/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))['benchmarks']
med = {r['run_name'].split('/')[1]: r['real_time'] for r in runs if r.get('aggregate_name') == 'median'}
print('median ours %.0f ms, liblzma %.0f ms, ratio %.3f' % (med['ours'], med['liblzma'], med['ours'] / med['liblzma']))
PY
"$bin" "$stream" $prop --once=ours
"$bin" "$stream" $prop --once=liblzma
# Single decodes in interleaved rounds (each in its own process, the order
# turning every round), so a change in the machine's load hits both sides.
python3 - "$bin" "$stream" $prop "$reps" "${KELVOR_BENCH_BASELINE:-}" <<'PY'
import re, statistics, subprocess, sys
bin, stream, prop, reps, baseline = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
runs = [('ours', [bin, stream, prop, '--once=ours']),
        ('liblzma', [bin, stream, prop, '--once=liblzma'])]
if baseline:
    runs.append(('baseline', [baseline, stream, prop, '--once=ours']))
times = {name: [] for name, _ in runs}
for i in range(reps):
    for name, cmd in runs[i % len(runs):] + runs[:i % len(runs)]:
        out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
        times[name].append(float(re.search(r' in ([0-9.]+) s', out).group(1)))
# The load of a shared machine moves between rounds: the ratio within each
# round says more than the ratio of the medians.
ref = statistics.median(times['liblzma'])
for name, _ in runs:
    m = statistics.median(times[name])
    r = statistics.median(t / l for t, l in zip(times[name], times['liblzma']))
    print('interleaved %-9s median %.3f s  %.3fx liblzma, %.3fx within rounds  (%s)' %
          (name, m, m / ref, r, ' '.join('%.2f' % t for t in times[name])))
PY
