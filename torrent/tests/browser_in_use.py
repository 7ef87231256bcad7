#!/usr/bin/env python3
"""A repair through launcher.torrent.* while the game runs: the game has two of its files mapped
(as a loaded library is), one with a damaged piece and one longer than the torrent says, and the
page adds the torrent. The engine fetches the piece again and the check cuts the long file; both
must come out as the torrent has them while the game's mappings keep every byte they had (a file
cut under a mapping kills the game at its next read of the lost pages). Run inside a network
namespace of its own (the CTest entry does).

Usage: browser_in_use.py --launcher EXE --seed-tool EXE
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
DAMAGED = os.path.join("payload", "client.bin")
DAMAGE_AT = 500000  # inside one 16 KiB piece of the 900 KiB file
LONG = os.path.join("payload", "data", "a.pak")

# The game: maps its files, lets go of their descriptors, and on each line of input prints the
# SHA-1 of what each mapping shows.
GAME = r"""
import hashlib, mmap, sys
images = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        images.append(mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ))
print("MAPPED", flush=True)
for _ in sys.stdin:
    print(" ".join(hashlib.sha1(image).hexdigest() for image in images), flush=True)
"""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, root):
    home, game = harness.game_home(harness.Context(args.launcher, PAGES, root))
    port = harness.free_port()
    work = os.path.join(root, "seed-work")
    seeder = subprocess.Popen([args.seed_tool, work, str(port)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    mapper = None
    try:
        ready = seeder.stdout.readline().split()
        harness.expect(ready[:1] == ["READY"], "the seeder did not start")
        shutil.copytree(os.path.join(work, "seed", "payload"), os.path.join(game, "payload"))
        target = os.path.join(game, DAMAGED)
        with open(target, "r+b") as f:
            f.seek(DAMAGE_AT)
            f.write(b"damaged!")
        long_file = os.path.join(game, LONG)
        with open(long_file, "ab") as f:
            f.write(b"an older, longer version" * 1000)
        before = " ".join(hashlib.sha1(read(path)).hexdigest() for path in (target, long_file))
        mapper = subprocess.Popen([sys.executable, "-c", GAME, target, long_file],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        harness.expect(mapper.stdout.readline().strip() == "MAPPED", "the game did not start")
        url = "file://%s?torrent=%s&port=%d" % (os.path.join(PAGES, "torrent_repair.html"), ready[1], port)
        launcher = harness.Launcher(home, ["--url=" + url])
        code = launcher.wait_exit(120)
        harness.expect_page_passed(launcher)
        harness.expect(code == 0, "exit code %s" % code)
        harness.expect(read(target) == read(os.path.join(work, "seed", DAMAGED)), "the file was not repaired")
        harness.expect(read(long_file) == read(os.path.join(work, "seed", LONG)), "the long file was not cut")
        try:
            mapper.stdin.write("look\n")
            mapper.stdin.flush()
            seen = mapper.stdout.readline().strip()
            if not seen:
                seen = "nothing: the game ended with %s" % mapper.wait(10)
        except BrokenPipeError:
            seen = "nothing: the game ended with %s" % mapper.wait(10)
        harness.expect(seen == before, "the game's mapped files changed under it (%r)" % seen)
        for folder in (os.path.dirname(target), os.path.dirname(long_file)):
            left = sorted(name for name in os.listdir(folder) if name.startswith("."))
            harness.expect(not left, "left beside the files: %r" % left)
    finally:
        if mapper:
            mapper.kill()
            mapper.wait(10)
        seeder.stdin.close()
        seeder.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--seed-tool", required=True)
    args = parser.parse_args()
    return harness.run_in_folder(lambda root: run(args, root), True, "passed",
                                 "kelvor-torrent-in-use-")


if __name__ == "__main__":
    sys.exit(main())
