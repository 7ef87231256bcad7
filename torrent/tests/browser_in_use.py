#!/usr/bin/env python3
"""A repair through launcher.torrent.* while the game runs: the game has one of its files mapped
(as a loaded library is), that file has a damaged piece, and the page adds the torrent. The engine
fetches the piece again; the file must come out whole while the game's mapping keeps every byte
it had. Run inside a network namespace of its own (the CTest entry does).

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

# The game: maps the file, lets go of its descriptor, and on each line of input prints the SHA-1 of
# what its mapping shows.
GAME = r"""
import hashlib, mmap, sys
with open(sys.argv[1], "rb") as f:
    image = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
print("MAPPED", flush=True)
for _ in sys.stdin:
    print(hashlib.sha1(image).hexdigest(), flush=True)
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
        damaged = hashlib.sha1(read(target)).hexdigest()
        mapper = subprocess.Popen([sys.executable, "-c", GAME, target], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        harness.expect(mapper.stdout.readline().strip() == "MAPPED", "the game did not start")
        url = "file://%s?torrent=%s&port=%d" % (os.path.join(PAGES, "torrent_repair.html"), ready[1], port)
        launcher = harness.Launcher(home, ["--url=" + url])
        code = launcher.wait_exit(120)
        harness.expect_page_passed(launcher)
        harness.expect(code == 0, "exit code %s" % code)
        harness.expect(read(target) == read(os.path.join(work, "seed", DAMAGED)), "the file was not repaired")
        mapper.stdin.write("look\n")
        mapper.stdin.flush()
        seen = mapper.stdout.readline().strip()
        harness.expect(seen == damaged, "the game's mapped file changed under it")
        left = sorted(name for name in os.listdir(os.path.dirname(target)) if name.startswith("."))
        harness.expect(not left, "left beside the file: %r" % left)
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
