#!/usr/bin/env bash
# Makes seed corpora for zip_fuzz and bsdiff_fuzz with python3's zipfile and
# the bsdiff tool: OUT/zip_fuzz/* and OUT/bsdiff_fuzz/*.
# Usage: zip_bsdiff_corpus.sh OUT
set -euo pipefail
out=${1:?usage: $0 OUT}
mkdir -p "$out/zip_fuzz" "$out/bsdiff_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$out/zip_fuzz" <<'PY'
import sys, zipfile, io, random
out = sys.argv[1]
rng = random.Random(7)
text = b"".join(b"line %d of the seed\n" % i for i in range(40))
noise = bytes(rng.randrange(256) for _ in range(300))
methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]

def archive(entries, comment=b"", prefix=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.comment = comment
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    return prefix + buf.getvalue()

seeds = {
    "empty": archive([]),
    "folder": archive([("data/", b"", zipfile.ZIP_STORED), ("data/old/.delete", b"", zipfile.ZIP_STORED)]),
    "mixed": archive([("a%d.raw" % m, text[:200], m) for m in methods]),
    "names": archive([("donn\u00e9es/\u20ac.raw", b"x", zipfile.ZIP_DEFLATED)]),
    "comment": archive([("c.raw", noise[:50], zipfile.ZIP_STORED)], comment=b"PK\x05\x06 comment"),
    "prefix": archive([("p.raw", text[:100], zipfile.ZIP_BZIP2)], prefix=b"MZ" + noise[:60]),
}
for m in methods:
    seeds["method%d" % m] = archive([("e.bin", text + noise, m)])
for name, data in seeds.items():
    with open("%s/%s.zip" % (out, name), "wb") as f:
        f.write(data)
PY

seed=0
make_diff() {  # old new
  printf '%s' "$1" > "$work/old"
  printf '%s' "$2" > "$work/new"
  bsdiff "$work/old" "$work/new" "$work/patch"
  local size
  size=$(stat -c %s "$work/old")
  seed=$((seed + 1))
  { printf "\\x$(printf %02x "$size")"; cat "$work/old" "$work/patch"; } > "$out/bsdiff_fuzz/seed$seed"
}
make_diff "the old version of a small game file" "the new version of a small game file, longer"
make_diff "abcdefghijklmnopqrstuvwxyz0123456789" "0123456789abcdefghijklmnopqrstuvwxyz"
make_diff "x" "grown from a single byte into a sentence"
make_diff "$(head -c 200 /dev/zero | tr '\0' 'a')" "$(head -c 150 /dev/zero | tr '\0' 'a')bbb"
echo "seeds: $(ls "$out/zip_fuzz" | wc -l) zip, $(ls "$out/bsdiff_fuzz" | wc -l) bsdiff"
