#!/usr/bin/env bash
# Makes seed corpora for lzma2_fuzz and lzma_entry_fuzz with xz and python3:
# OUT/lzma2_fuzz/* and OUT/lzma_entry_fuzz/*.
# Usage: lzma_corpus.sh OUT
set -euo pipefail
out=${1:?usage: $0 OUT}
mkdir -p "$out/lzma2_fuzz" "$out/lzma_entry_fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
rng = random.Random(3)
text = b"".join(b"line %d of the seed, patch item %d\n" % (i, i % 7) for i in range(60))
noise = bytes(rng.randrange(256) for _ in range(700))
samples = {
    "text": text,
    "noise": noise,
    "mixed": text[:500] + noise[:300] + text[500:900] + bytes(400),
    "zeros": bytes(3000),
    "tiny": b"a",
    "empty": b"",
}
for name, data in samples.items():
    open("%s/%s" % (sys.argv[1], name), "wb").write(data)
PY

# lzma2_fuzz input: property byte, portion selector, raw LZMA2 stream.
n=0
for f in "$work"/text "$work"/noise "$work"/mixed "$work"/zeros "$work"/tiny "$work"/empty; do
  for opt in "preset=0,dict=4KiB" "preset=6,dict=4KiB,lc=0,lp=2,pb=0" "preset=9,dict=4KiB,lc=4"; do
    n=$((n + 1))
    { printf '\x00'; printf "\\x$(printf %02x $((n * 37 % 256)))"; xz --format=raw --lzma2="$opt" -c < "$f"; } \
      > "$out/lzma2_fuzz/seed$n"
  done
done

# lzma_entry_fuzz input: uncompressed size (3 bytes, little-endian), then the
# entry as python3's zipfile writes it.
python3 - "$work" "$out/lzma_entry_fuzz" <<'PY'
import sys, zipfile
work, out = sys.argv[1], sys.argv[2]
for name in ("text", "noise", "mixed", "zeros", "tiny", "empty"):
    data = open("%s/%s" % (work, name), "rb").read()
    c = zipfile.LZMACompressor()
    entry = c.compress(data) + c.flush()
    open("%s/%s" % (out, name), "wb").write(len(data).to_bytes(3, "little") + entry)
PY
echo "seeds: $(ls "$out/lzma2_fuzz" | wc -l) lzma2, $(ls "$out/lzma_entry_fuzz" | wc -l) lzma entry"
