#!/usr/bin/env python3
"""Browser test of patching programs that are running: the real launcher applies a "bsdiff" item
to a game program the test has started and a "raw" item to its own running executable. Both come
out executable, the new game program runs, the old one runs on from "deleteme"; the next start of
the launcher works and removes the leftover nothing holds any more, keeping the game's.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
import harness  # noqa: E402

PAGE_DIR = os.path.join(HERE, "..", "patch_browser")


def make_archive(path, items):
    with zipfile.ZipFile(path, "w") as z:
        for name, payload in items:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), payload)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def apply(home, pages, archive, reports):
    query = "?archive=%s&reports=%d" % (archive, reports)
    _, code = harness.run_checked_page(home, harness.page_url(pages, "page.html", query), 120)
    harness.expect(code == 0, "exit code %s" % code)


def check(launcher_path, root):
    pages = harness.driver_pages(root, PAGE_DIR)
    home = harness.Home(launcher_path, root)
    # The game folder is the launcher's own, so an item can name the launcher.
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=.\n")
    deleteme = os.path.join(home.dir, "deleteme")

    # The game: a copy of "sleep", running; its patch turns it into "true".
    game = os.path.join(home.dir, "bin", "game")
    os.makedirs(os.path.dirname(game))
    shutil.copy("/bin/sleep", game)
    os.chmod(game, 0o755)
    new_game = os.path.join(root, "true")
    shutil.copy("/bin/true", new_game)
    diff = os.path.join(root, "game.diff")
    subprocess.run(["bsdiff", game, new_game, diff], check=True, timeout=60)
    launcher_image = read(home.exe)
    os.makedirs(os.path.join(home.dir, "patches"))
    make_archive(os.path.join(home.dir, "patches", "p.zip"),
                 [("bin/game.bsdiff", read(diff)), ("kelvor-launcher.raw", launcher_image)])
    make_archive(os.path.join(home.dir, "patches", "empty.zip"), [])

    with subprocess.Popen([game, "120"]) as game_proc:
        try:
            apply(home, pages, "patches/p.zip", 3)
            harness.expect(mode(game) == 0o755, "patched game mode %o" % mode(game))
            harness.expect(read(game) == read(new_game), "patched game content")
            harness.expect(subprocess.run([game], timeout=30).returncode == 0, "the patched game runs")
            harness.expect(mode(home.exe) == 0o755, "replaced launcher mode %o" % mode(home.exe))
            harness.expect(read(home.exe) == launcher_image, "replaced launcher content")
            harness.expect(game_proc.poll() is None, "the old game process ended")
            game_image = os.readlink("/proc/%d/exe" % game_proc.pid)
            harness.expect(os.path.dirname(game_image) == deleteme, "old game runs from %s" % game_image)
            moved = sorted(os.listdir(deleteme))
            harness.expect(len(moved) == 2, "deleteme after the patch: %r" % moved)

            # The replaced launcher starts, and removes the old launcher's image: only the
            # running game's stays.
            apply(home, pages, "patches/empty.zip", 1)
            left = os.listdir(deleteme)
            harness.expect(left == [os.path.basename(game_image)], "deleteme after a start: %r" % left)
            harness.expect(game_proc.poll() is None, "the old game process ended")
        finally:
            game_proc.kill()


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-patch-running-")
    try:
        check(launcher_path, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
