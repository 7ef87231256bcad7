#!/usr/bin/env python3
"""Browser test of patching files in use: the real launcher, with its own folder as the game
folder, applies items to two libraries a running game program has loaded and calls every 100 ms
(a "raw" and a "bsdiff" item), to its own executable and to its own web-process extension, makes
a new program from an entry made on Unix, and refuses an entry whose CRC-32 is wrong. Every
process keeps running on the old files, the page keeps working, the new files are in place.
Then a launcher killed with SIGKILL while it writes a large item leaves the old file or the new
one, never a part; and a start removes only the leftovers in "deleteme" nothing holds.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

PAGE_DIR = os.path.join(HERE, "..", "patch_browser")
WEBEXT = os.path.join("webext", "libkelvor-webext.so")

HOST_C = r"""
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>
/* Loads two game libraries and prints what they return every 100 ms until told to stop. */
int main(int argc, char** argv) {
    void* a = dlopen(argv[1], RTLD_NOW);
    void* b = dlopen(argv[2], RTLD_NOW);
    if (!a || !b) return 2;
    int (*fa)(void) = (int (*)(void))dlsym(a, "game_value");
    int (*fb)(void) = (int (*)(void))dlsym(b, "game_value");
    for (int i = 0; i < 900 && access(argv[3], F_OK) != 0; i++) {
        printf("%d %d\n", fa(), fb());
        fflush(stdout);
        usleep(100000);
    }
    return 0;
}
"""

# The new version has more code in front of game_value, so nothing stays where it was.
LIB_C = r"""
int game_value(void);
#if VERSION == 2
int game_extra(int x) { int s = 0; for (int i = 0; i < x; i++) s += i * x; return s; }
int game_more(int x) { return game_extra(x) * 3 + x; }
#endif
int game_value(void) { return BASE + VERSION; }
"""


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def compile_c(root, source, out, *flags):
    src = os.path.join(root, os.path.basename(out) + ".c")
    write(src, source.encode())
    subprocess.run(["cc", "-O1", "-o", out, src] + list(flags), check=True, timeout=60)


def zip_entry(name, unix_mode=None):
    info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    if unix_mode is not None:
        info.create_system = 3
        info.external_attr = (stat.S_IFREG | unix_mode) << 16
    return info


def apply(home, pages, archive, reports):
    query = "?archive=%s&reports=%d" % (archive, reports)
    launcher, code = harness.run_checked_page(home, harness.page_url(pages, "page.html", query), 120)
    harness.expect(code == 0, "exit code %s" % code)
    notes = launcher.notes("reports")
    harness.expect(len(notes) == 1, "one transcript expected, got %r" % notes)
    return json.loads(notes[0])


def check_files_in_use(home, pages, root):
    game_dir = os.path.join(home.dir, "game")
    os.makedirs(os.path.join(game_dir, "lib"))
    libs = {}
    for name, base in (("libgame.so", 10), ("libother.so", 20)):
        for version in (1, 2):
            out = os.path.join(root, "%s.%d" % (name, version))
            compile_c(root, LIB_C, out, "-shared", "-fPIC", "-DBASE=%d" % base, "-DVERSION=%d" % version)
        libs[name] = (read(out[:-1] + "1"), read(out))
        write(os.path.join(game_dir, "lib", name), libs[name][0])
    host = os.path.join(root, "host")
    compile_c(root, HOST_C, host, "-ldl")
    diff = os.path.join(root, "other.diff")
    subprocess.run(["bsdiff", os.path.join(game_dir, "lib", "libother.so"),
                    os.path.join(root, "libother.so.2"), diff], check=True, timeout=60)

    launcher_image = read(home.exe)
    webext_image = read(os.path.join(home.dir, WEBEXT))
    # The extension becomes another library: any page of the old one read after the item would
    # be foreign code.
    foreign = read(os.path.realpath("/lib/x86_64-linux-gnu/libz.so.1"))
    newgame = b"#!/bin/sh\nexit 0\n"
    write(os.path.join(game_dir, "kept.txt"), b"kept as it was")
    os.makedirs(os.path.join(home.dir, "patches"))
    archive = os.path.join(home.dir, "patches", "p.zip")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr(zip_entry("game/lib/libgame.so.raw"), libs["libgame.so"][1])
        z.writestr(zip_entry("game/lib/libother.so.bsdiff"), read(diff))
        z.writestr(zip_entry("kelvor-launcher.raw"), launcher_image)
        z.writestr(zip_entry(WEBEXT + ".raw"), foreign)
        z.writestr(zip_entry("game/bin/newgame.raw", 0o755), newgame)
        z.writestr(zip_entry("game/kept.txt.raw"), b"damaged on the way")
    # The last entry's CRC-32 no longer matches its data.
    data = bytearray(read(archive))
    central = data.rfind(b"PK\x01\x02")
    data[central + 16] ^= 0xFF
    write(archive, bytes(data))

    stop = os.path.join(root, "stop")
    with subprocess.Popen([host, os.path.join(game_dir, "lib", "libgame.so"),
                           os.path.join(game_dir, "lib", "libother.so"), stop],
                          stdout=subprocess.PIPE, text=True) as game:
        try:
            first = game.stdout.readline().strip()
            harness.expect(first == "11 21", "the game program's first line: %r" % first)
            reports = apply(home, pages, "patches/p.zip", 7)
            harness.expect(game.poll() is None, "the game program ended: %s" % game.returncode)
        finally:
            write(stop, b"")
            out, _ = game.communicate(timeout=30)
        harness.expect(game.returncode == 0, "the game program's exit: %s" % game.returncode)
        values = set(out.split("\n")) - {""}
        harness.expect(values == {"11 21"}, "the game program saw %r" % sorted(values))

    errors = {r["file_name"]: r.get("error_text") for r in reports if "file_name" in r}
    harness.expect(errors == {"game/lib/libgame.so.raw": None, "game/lib/libother.so.bsdiff": None,
                              "kelvor-launcher.raw": None, WEBEXT + ".raw": None,
                              "game/bin/newgame.raw": None,
                              "game/kept.txt.raw": "Error: zip.crc:system:0"},
                   "reports: %r" % reports)
    for name, (_, new) in libs.items():
        harness.expect(read(os.path.join(game_dir, "lib", name)) == new, name + " replaced")
    harness.expect(read(home.exe) == launcher_image and mode(home.exe) == 0o755,
                   "replaced launcher, mode %o" % mode(home.exe))
    harness.expect(read(os.path.join(home.dir, WEBEXT)) == foreign, "replaced extension")
    harness.expect(read(os.path.join(game_dir, "kept.txt")) == b"kept as it was",
                   "a damaged entry left its target")
    newgame_path = os.path.join(game_dir, "bin", "newgame")
    harness.expect(mode(newgame_path) == 0o755 & ~current_umask(), "new program mode %o" % mode(newgame_path))
    harness.expect(subprocess.run([newgame_path], timeout=30).returncode == 0, "the new program runs")
    harness.expect(not os.path.exists(os.path.join(home.dir, "deleteme")), "something was moved aside")
    made = sorted(os.listdir(os.path.join(game_dir, "lib")))
    harness.expect(made == ["libgame.so", "libother.so"], "lib folder: %r" % made)
    write(os.path.join(home.dir, WEBEXT), webext_image)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def writer_busy(pid, folder):
    """True while the launcher has a file of `folder` open other than the archive."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return False
    for name in names:
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith(folder + "/") and not target.endswith(".zip"):
            return True
    return False


def check_killed_writer(home, pages, root):
    big = os.path.join(home.dir, "big")
    os.makedirs(big)
    old, new = b"old " * (1 << 20), b"\x00" * (256 << 20)
    archive = os.path.join(big, "big.zip")
    with warnings.catch_warnings(), zipfile.ZipFile(archive, "w") as z:
        warnings.simplefilter("ignore")  # the repeated name is on purpose
        for _ in range(4):
            z.writestr(zip_entry("big/data.bin.raw"), new)
    write(os.path.join(big, "data.bin"), old)
    url = harness.page_url(pages, "page.html", "?archive=big/big.zip&reports=5")
    launcher = harness.Launcher(home, ["--url=" + url])
    try:
        deadline = time.monotonic() + 60
        while not writer_busy(launcher.proc.pid, big) and time.monotonic() < deadline:
            time.sleep(0.002)
        harness.expect(time.monotonic() < deadline,
                       "the launcher never wrote the item (running: %s); output:\n%s"
                       % (launcher.proc.poll() is None, launcher.output()))
        time.sleep(0.03)
    finally:
        launcher.kill()
    got = read(os.path.join(big, "data.bin"))
    harness.expect(got == old or got == new, "after SIGKILL the target holds %d bytes" % len(got))
    left = sorted(os.listdir(big))
    harness.expect(left == ["big.zip", "data.bin"], "left in the folder: %r" % left)
    shutil.rmtree(big)


def check_leftovers(home, pages, root):
    deleteme = os.path.join(home.dir, "deleteme")
    os.makedirs(deleteme)
    # A moved program that still runs, and one nothing holds.
    held = os.path.join(deleteme, "1000-%d-1.~tmp" % (2 ** 31 + 5))
    shutil.copy("/bin/sleep", held)
    os.chmod(held, 0o755)
    unheld = os.path.join(deleteme, "1000-%d-2.~tmp" % (2 ** 31 + 5))
    write(unheld, b"nothing holds this")
    with subprocess.Popen([held, "120"]) as sleeper:
        try:
            zipfile.ZipFile(os.path.join(home.dir, "patches", "empty.zip"), "w").close()
            apply(home, pages, "patches/empty.zip", 1)
            left = os.listdir(deleteme)
            harness.expect(left == [os.path.basename(held)], "deleteme after a start: %r" % left)
            harness.expect(sleeper.poll() is None, "the moved program ended")
        finally:
            sleeper.kill()


def check(launcher_path, root):
    pages = harness.driver_pages(root, PAGE_DIR)
    home = harness.Home(launcher_path, root)
    # The game folder is the launcher's own, so items can name the launcher and its extension,
    # which must then be the home's own files.
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=.\n")
    link = os.path.join(home.dir, "webext")
    target = os.path.realpath(link)
    os.unlink(link)
    shutil.copytree(target, link)

    check_files_in_use(home, pages, root)
    check_killed_writer(home, pages, root)
    check_leftovers(home, pages, root)


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-patch-running-")
    try:
        check(launcher_path, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
