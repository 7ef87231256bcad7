#!/bin/sh
# Patch codecs against the reference tools, side by side in one run: a
# "bsdiff" item on a 64 MiB file against bspatch, a "bz2" item and a bzip2
# zip entry against bzip2 -d, a deflate zip entry against zlib's inflate.
# Prints the median wall time of each, the ratio to the reference and the
# peak resident memory of one run.
# Then whole archives applied as the page does (every item a ".raw" file):
# one 200 MiB LZMA entry, one 200 MiB deflate entry, and about 3,500 real
# files from /usr/share and /usr/lib in deflate and in LZMA, each against
# unzip -o, 7zz x and python's zipfile extracting the same archive.
#   bench/run-patch.sh [BUILD_DIR] [REPETITIONS] [all|codecs|archives]
# KELVOR_BENCH_BASELINE=PATH adds another build's bench_patch_tool to the
# archive rounds ("baseline"), for figures before and after a change;
# KELVOR_BENCH_ONLY=TEXT keeps the archive cases whose name holds TEXT.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
reps=${2:-5}
what=${3:-all}
cmake --build "$build" --target bench_patch_tool >/dev/null
tool=$build/bench/bench_patch_tool
work=$build/bench-patch
mkdir -p "$work"

if [ "$what" != archives ]; then
if [ ! -s "$work/item.bsdiff" ]; then
  echo "making 64 MiB old and new files and their diff ..."
  python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
random.seed(3)
size = 64 << 20
words = [''.join(random.choice('etaoinshrdlucmfwypvbgkjqxz') for _ in range(random.randint(1, 10)))
         for _ in range(4000)]
def text(n):
    out, got = [], 0
    while got < n:
        line = (' '.join(random.choices(words, k=random.randint(4, 14))) + '.\n').encode()
        out.append(line)
        got += len(line)
    return b''.join(out)[:n]
def machine_code():
    for d in ('/usr/lib/x86_64-linux-gnu', '/usr/bin'):
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, 'rb') as f:
                    yield f.read(1 << 20)
parts, got, code = [], 0, machine_code()
while got < size:
    chunk = text(1 << 20) if len(parts) % 2 == 0 else next(code)
    parts.append(chunk)
    got += len(chunk)
old = bytearray(b''.join(parts)[:size])
# The new version: scattered byte changes, inserted and removed runs.
new = bytearray(old)
for i in range(0, len(new), 4099):
    new[i] = (new[i] + 1) & 0xff
for _ in range(200):
    at = random.randrange(len(new))
    if random.random() < 0.5:
        new[at:at] = text(random.randint(100, 20000))
    else:
        del new[at:at + random.randint(100, 20000)]
open(os.path.join(work, 'old.bin'), 'wb').write(old)
open(os.path.join(work, 'new.bin'), 'wb').write(new)
import zlib
c = zlib.compressobj(6, zlib.DEFLATED, -15)
open(os.path.join(work, 'new.deflate'), 'wb').write(c.compress(bytes(new)) + c.flush())
PY
  bzip2 -9 -c "$work/new.bin" > "$work/new.bz2"
  bsdiff "$work/old.bin" "$work/new.bin" "$work/item.bsdiff"
fi

python3 - "$tool" "$work" "$reps" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys, time
tool, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
w = lambda name: os.path.join(work, name)
new_size = str(os.path.getsize(w('new.bin')))

def run(cmd, stdout=None, prepare=None):
    if prepare:
        prepare()
    os.sync()  # no writeback of an earlier run's output during this one
    out = open(stdout, 'wb') if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=out)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if stdout:
        out.close()
    if p.returncode != 0:
        sys.exit('failed: %s' % ' '.join(cmd))
    return elapsed, usage.ru_maxrss / 1024.0

# Compared in small pieces: a child's peak memory counts from its parent's
# size at fork, so the runner itself stays small.
def same(a, b):
    return filecmp.cmp(a, b, shallow=False)

reset_target = lambda: shutil.copyfile(w('old.bin'), w('target.bin'))
pairs = [
    ('bsdiff item, 64 MiB', 'bspatch',
     dict(cmd=[tool, 'bsdiff', w('target.bin'), w('item.bsdiff')], prepare=reset_target, check=w('target.bin')),
     dict(cmd=['bspatch', w('old.bin'), w('out-ref.bin'), w('item.bsdiff')], check=w('out-ref.bin'))),
    ('bz2 item', 'bzip2 -d',
     dict(cmd=[tool, 'bz2-item', w('out.bin'), w('new.bz2')], check=w('out.bin')),
     dict(cmd=['bzip2', '-dc', w('new.bz2')], stdout=w('out-ref.bin'), check=w('out-ref.bin'))),
    ('bzip2 zip entry', 'bzip2 -d',
     dict(cmd=[tool, 'bz2-entry', w('new.bz2'), new_size, w('out.bin')], check=w('out.bin')),
     dict(cmd=['bzip2', '-dc', w('new.bz2')], stdout=w('out-ref.bin'), check=w('out-ref.bin'))),
    ('deflate zip entry', 'zlib inflate',
     dict(cmd=[tool, 'inflate', w('new.deflate'), new_size]),
     dict(cmd=[tool, 'zlib-inflate', w('new.deflate'), new_size])),
]
print('%-22s %10s %10s %7s %9s %9s' % ('case (ours vs ref)', 'ours s', 'ref s', 'ratio', 'ours MiB', 'ref MiB'))
for name, ref_name, ours, ref in pairs:
    times = {'ours': [], 'ref': []}
    peak = {'ours': 0.0, 'ref': 0.0}
    for i in range(reps):
        order = [('ours', ours), ('ref', ref)] if i % 2 == 0 else [('ref', ref), ('ours', ours)]
        for side, spec in order:
            t, rss = run(spec['cmd'], spec.get('stdout'), spec.get('prepare'))
            times[side].append(t)
            peak[side] = max(peak[side], rss)
            if 'check' in spec and i == 0 and not same(spec['check'], w('new.bin')):
                sys.exit('%s: wrong output' % name)
    mo, mr = statistics.median(times['ours']), statistics.median(times['ref'])
    print('%-22s %10.3f %10.3f %6.2fx %9.1f %9.1f   (ref: %s)' % (name, mo, mr, mo / mr, peak['ours'], peak['ref'], ref_name))
PY
fi

[ "$what" = codecs ] && exit 0
python3 - "$tool" "$work" "$reps" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys, time, zipfile
tool, work, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
w = lambda name: os.path.join(work, name)
big_size = 200 << 20

def readable_files(tops):
    for top in tops:
        for d, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                p = os.path.join(d, name)
                if not os.path.islink(p) and os.path.isfile(p) and os.access(p, os.R_OK):
                    yield p

def make_big():
    # Real files end to end, machine code and text: libraries, then documentation.
    got = 0
    with open(w('big.bin'), 'wb') as out:
        for p in readable_files(('/usr/lib/x86_64-linux-gnu', '/usr/share')):
            with open(p, 'rb') as f:
                chunk = f.read(big_size - got)
            out.write(chunk)
            got += len(chunk)
            if got == big_size:
                return
    sys.exit('not enough files for %d bytes' % big_size)

def real_files(count=3500):
    picked = []
    for p in readable_files(('/usr/share', '/usr/lib')):
        if os.path.getsize(p) <= (4 << 20):
            picked.append(p)
            if len(picked) == count:
                break
    return picked

def zip_files(archive, files, method):
    with zipfile.ZipFile(archive + '.part', 'w', method) as z:
        for p in files:
            z.write(p, p.lstrip('/') + '.raw')
    os.rename(archive + '.part', archive)

if not os.path.exists(w('big.bin')):
    print('making a 200 MiB file ...')
    make_big()
if not os.path.exists(w('big-lzma.zip')):
    print('packing it with LZMA ...')
    zip_files(w('big-lzma.zip'), [w('big.bin')], zipfile.ZIP_LZMA)
if not os.path.exists(w('big-deflate.zip')):
    zip_files(w('big-deflate.zip'), [w('big.bin')], zipfile.ZIP_DEFLATED)
files = real_files()
if not os.path.exists(w('files-deflate.zip')):
    print('packing %d files ...' % len(files))
    zip_files(w('files-deflate.zip'), files, zipfile.ZIP_DEFLATED)
if not os.path.exists(w('files-lzma.zip')):
    zip_files(w('files-lzma.zip'), files, zipfile.ZIP_LZMA)

out = w('out')
# Outputs of earlier runs are put aside and removed only after the last round:
# ext4 passes over the inodes of files deleted in the last half minute when it
# makes new ones, and thousands deleted just before a run would cost every
# tool more than its own work.
trash = w('trash')
shutil.rmtree(trash, ignore_errors=True)
os.mkdir(trash)
def clean():
    if os.path.exists(out):
        os.rename(out, os.path.join(trash, str(len(os.listdir(trash)))))
    os.mkdir(out)

def run(cmd):
    clean()
    os.sync()  # no writeback of an earlier run's output during this one
    # A child's peak memory counts its parent's pages from before its exec; GNU time is a
    # small parent, where this runner is not.
    start = time.perf_counter()
    p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', w('rss')] + cmd,
                       stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        return None, None
    with open(w('rss')) as f:
        return elapsed, int(f.read().split()[-1]) / 1024.0

def check_ours(name):
    # Our items drop ".raw"; every file must come out as it went in.
    sources = [w('big.bin')] if name.startswith('big') else files
    for p in sources:
        if not filecmp.cmp(p, os.path.join(out, p.lstrip('/')), shallow=False):
            sys.exit('%s: %s came out wrong' % (name, p))

tools = [
    ('ours', lambda a: [tool, 'apply', a, out]),
] + ([('baseline', lambda a: [os.environ['KELVOR_BENCH_BASELINE'], 'apply', a, out])]
     if os.environ.get('KELVOR_BENCH_BASELINE') else []) + [
    ('unzip -o', lambda a: ['unzip', '-o', '-q', a, '-d', out]),
    ('7zz x', lambda a: ['7zz', 'x', '-y', '-bd', '-bso0', '-o' + out, a]),
    ('python zipfile', lambda a: [sys.executable, '-c',
        'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', a, out]),
]
cases = [('200 MiB LZMA entry', 'big-lzma.zip'), ('200 MiB deflate entry', 'big-deflate.zip'),
         ('%d files, deflate' % len(files), 'files-deflate.zip'),
         ('%d files, LZMA' % len(files), 'files-lzma.zip')]
only = os.environ.get('KELVOR_BENCH_ONLY')
if only:
    cases = [c for c in cases if only in c[0]]
print()
print('%-24s %-15s %9s %7s %9s' % ('archive', 'tool', 'median s', 'ours/x', 'peak MiB'))
for case, archive in cases:
    times = {name: [] for name, _ in tools}
    peak = {name: 0.0 for name, _ in tools}
    for i in range(reps):
        order = tools[i % len(tools):] + tools[:i % len(tools)]
        for name, cmd in order:
            t, rss = run(cmd(w(archive)))
            if t is None:
                times[name] = None
                continue
            if name == 'ours' and i == 0:
                check_ours(archive)
            if times[name] is not None:
                times[name].append(t)
                peak[name] = max(peak[name], rss)
    ours = statistics.median(times['ours'])
    for name, _ in tools:
        if times[name] is None:
            print('%-24s %-15s %9s' % (case, name, 'fails'))
            continue
        m = statistics.median(times[name])
        print('%-24s %-15s %9.3f %6.2fx %9.1f' % (case, name, m, ours / m, peak[name]))
shutil.rmtree(out, ignore_errors=True)
shutil.rmtree(trash, ignore_errors=True)
PY
