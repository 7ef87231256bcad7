#!/usr/bin/env python3
"""Browser test of launcher.patch.apply: the real launcher applies an archive made here to a game
folder of its own, page.html records every progress report, and the files are checked here.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import bz2
import json
import os
import shutil
import sys
import tempfile
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

RAW = bytes(range(256)) * 3 + b"\r\n\x00end"
PACKED = b"".join(b"line %05d of the packed item\n" % i for i in range(4000)) + bytes(range(255, -1, -1))

# Archive items in order: (name, payload, compression, error text of its report or None).
ITEMS = [
    ("data/a.bin.raw", RAW, zipfile.ZIP_STORED, None),
    ("data/deep/b.bin.bz2", bz2.compress(PACKED), zipfile.ZIP_DEFLATED, None),
    ("data/empty/", b"", zipfile.ZIP_STORED, None),
    ("old.txt.delete", b"", zipfile.ZIP_STORED, None),
    ("missing.txt.delete", b"", zipfile.ZIP_STORED, "Error: file.delete:system:2"),
    ("olddir/.delete", b"", zipfile.ZIP_STORED, None),
    ("data/a.bin.raw", b"second", zipfile.ZIP_STORED, None),
    ("data/c.txt.raw", b"last", zipfile.ZIP_DEFLATED, None),
]


def make_archive(path):
    with warnings.catch_warnings(), zipfile.ZipFile(path, "w") as z:
        warnings.simplefilter("ignore")  # the repeated name is on purpose
        for name, payload, method, _ in ITEMS:
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, payload)


def expected_reports():
    """The page's transcript: each item's report with its index's share of the run, except that
    the last item's name comes back after the final report."""
    n = len(ITEMS)
    items = []
    for i, (name, _, _, error) in enumerate(ITEMS):
        status = {"file_name": name, "progress": i / n}
        if error is not None:
            status["error_text"] = error
        items.append(status)
    return items[:-1] + [{"finished": True, "progress": 1}] + items[-1:]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-patch-")
    try:
        pages = harness.driver_pages(root, HERE)

        home = harness.Home(launcher_path, root)
        home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        game = os.path.join(home.dir, "game")
        os.makedirs(os.path.join(game, "olddir"))
        os.makedirs(os.path.join(game, "patches"))
        with open(os.path.join(game, "old.txt"), "w") as f:
            f.write("to be removed")
        make_archive(os.path.join(game, "patches", "p.zip"))

        query = "?archive=patches/p.zip&reports=%d" % (len(ITEMS) + 1)
        launcher, code = harness.run_checked_page(home, harness.page_url(pages, "page.html", query), 90)

        notes = launcher.notes("reports")
        harness.expect(len(notes) == 1, "one transcript expected, got %r" % notes)
        got = json.loads(notes[0])
        want = expected_reports()
        # Key order too: the page sees the status objects as built.
        harness.expect([list(s.items()) for s in got] == [list(s.items()) for s in want], "reports:\n  got  %s\n  want %s" % (got, want))

        harness.expect(read(os.path.join(game, "data", "a.bin")) == b"second", "a later item replaces a file")
        harness.expect(read(os.path.join(game, "data", "deep", "b.bin")) == PACKED, "bz2 item unpacked")
        harness.expect(read(os.path.join(game, "data", "c.txt")) == b"last", "last item written")
        harness.expect(os.path.isdir(os.path.join(game, "data", "empty")) and
                       not os.listdir(os.path.join(game, "data", "empty")), "folder item made empty")
        for gone in ("old.txt", "olddir", "missing.txt"):
            harness.expect(not os.path.lexists(os.path.join(game, gone)), gone + " still there")
        # Nothing but the items' targets and the archive lands in the game folder.
        made = sorted(os.path.relpath(os.path.join(d, n), game)
                      for d, dirs, files in os.walk(game) for n in dirs + files)
        harness.expect(made == ["data", "data/a.bin", "data/c.txt", "data/deep", "data/deep/b.bin",
                                "data/empty", "patches", "patches/p.zip"], "game folder: %r" % made)
        harness.expect(code == 0, "exit code %s" % code)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
