#!/usr/bin/env python3
"""Fails on an #include of a project header that crosses the layer table in scripts/layers.txt.

Both spellings count: "os/text.h" and <os/text.h> name the same header.
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
table = {}
for line in (root / "scripts" / "layers.txt").read_text().splitlines():
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    layer, _, allowed = line.partition(":")
    table[layer.strip()] = set(allowed.split())


def layer_of(path):
    best = None
    for layer in table:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def is_test_code(path):
    parts = path.split("/")
    return parts[0] in ("tests", "bench") or "tests" in parts[1:] or "fuzz" in parts


include = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
files = subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.c"], cwd=root, check=True,
                       capture_output=True, text=True).stdout.split()
errors = []
for path in files:
    if is_test_code(path):
        continue
    source = layer_of(path)
    if source is None:
        errors.append(f"{path}: in no layer of scripts/layers.txt")
        continue
    for number, text in enumerate((root / path).read_text(errors="replace").splitlines(), 1):
        match = include.match(text)
        if not match:
            continue
        header = match.group(1) or match.group(2)
        target = layer_of(header)
        if target is None:
            # A system or library header, a header beside the file, or one generated into the
            # build folder.
            continue
        if target != source and target not in table[source]:
            errors.append(f"{path}:{number}: layer {source} may not include {header} "
                          f"(layer {target})")
for error in errors:
    print(error, file=sys.stderr)
sys.exit(1 if errors else 0)
