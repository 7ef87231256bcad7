#!/usr/bin/env python3
"""The launcher as a Linux user meets it: installed with `cmake --install` into a folder of the
test's own (DESTDIR), checked by the desktop's own validators, and started from a read-only copy
of that install by a user with a fresh home, upgraded while it runs; and its command line without
a display.

Usage: install_test.py --launcher BUILD/kelvor-launcher --pages tests/install/pages [--xvfb] CASE
"""
import os
import re
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402
from harness import Launcher, expect, page_url  # noqa: E402

APP_ID = "example.kelvor_pellion.Launcher"
SWITCHES = ["--url=", "--quick-run", "--fast", "--enable-menu", "--single-process", "--no-torrents",
            "--enable-logging", "--help", "--version"]


def build_dir(ctx):
    return os.path.dirname(os.path.abspath(ctx.launcher))


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


def install(build, root):
    """Installs the build into `root` as a package would (prefix /usr); returns the folder."""
    dest = os.path.join(root, "dest")
    result = run(["cmake", "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=dest))
    expect(result.returncode == 0, "cmake --install: %s%s" % (result.stdout, result.stderr))
    return dest


def files_under(folder):
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder)] = os.stat(path).st_mtime_ns
    return found


def case_layout(ctx):
    dest = install(build_dir(ctx), ctx.root)
    files = set(files_under(dest))
    wanted = {"usr/bin/kelvor-launcher", "usr/lib/kelvor-launcher/webext/libkelvor-webext.so",
              "usr/lib/kelvor-launcher/torrent/kelvor-torrent.so",
              "usr/share/applications/%s.desktop" % APP_ID,
              "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
              "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
              "usr/share/icons/hicolor/256x256/apps/%s.png" % APP_ID,
              "usr/share/icons/hicolor/16x16/apps/%s.png" % APP_ID,
              "usr/share/man/man1/kelvor-launcher.1.gz",
              "usr/share/doc/kelvor-launcher/copyright"}
    expect(wanted <= files, "missing: %s" % sorted(wanted - files))
    # Nothing a running launcher would write, and no settings file that would make it portable.
    expect(not any(name.endswith("kelvor.ini") for name in files), "a settings file was installed")
    desktop = os.path.join(dest, "usr/share/applications/%s.desktop" % APP_ID)
    result = run(["desktop-file-validate", desktop])
    expect(result.returncode == 0 and not result.stdout.strip(),
           "desktop-file-validate: %s%s" % (result.stdout, result.stderr))
    with open(desktop) as f:
        entry = f.read()
    expect("StartupWMClass=%s\n" % APP_ID in entry and "Icon=%s\n" % APP_ID in entry, entry)
    result = run(["appstreamcli", "validate", "--no-net",
                  os.path.join(dest, "usr/share/metainfo/%s.metainfo.xml" % APP_ID)])
    expect(result.returncode == 0, "appstreamcli validate: %s%s" % (result.stdout, result.stderr))
    png = run(["file", os.path.join(dest, "usr/share/icons/hicolor/256x256/apps/%s.png" % APP_ID)])
    expect("256 x 256" in png.stdout, png.stdout)


# A warning of the toolkit or the engine, or a file the launcher could not open.
TROUBLE_RE = re.compile(r"WARNING|CRITICAL|Can't open|cannot open|Read-only file system|"
                        r"Permission denied", re.IGNORECASE)


class InstalledHome:
    """What harness.Launcher needs to start the installed program: `exe` starts it inside a
    mount namespace of its own where the install is a read-only bind mount of itself, so that no
    write into it can succeed (root included)."""

    def __init__(self, dest, root, noexec_runtime=False):
        self.dest = dest
        self.user_home = os.path.join(root, "user")
        self.runtime = os.path.join(root, "run")
        os.makedirs(self.user_home)
        os.mkdir(self.runtime, 0o700)
        self.exe = os.path.join(root, "start-read-only")
        unshare = "unshare -m" if os.getuid() == 0 else "unshare -rm"
        # With noexec_runtime, XDG_RUNTIME_DIR is a tmpfs mounted noexec, as a hardened system's.
        runtime = ('mount -t tmpfs -o noexec,mode=0700 tmpfs "%s" && ' % self.runtime
                   if noexec_runtime else "")
        with open(self.exe, "w") as f:
            f.write('#!/bin/sh\nexec %s -- sh -c \'mount --bind "$0" "$0" && '
                    'mount -o remount,bind,ro "$0" && %sexec "$0/usr/bin/kelvor-launcher" "$@"\' '
                    '"%s" "$@"\n' % (unshare, runtime, dest))
        os.chmod(self.exe, 0o755)
        self.sanitizer = harness.sanitizer_env(os.path.join(dest, "usr/bin/kelvor-launcher"))

    def env(self):
        env = {name: value for name, value in os.environ.items() if not name.startswith("XDG_")}
        env.update({"HOME": self.user_home, "XDG_RUNTIME_DIR": self.runtime, "GDK_BACKEND": "x11"})
        env.update(harness.NO_SESSION)
        env.update(self.sanitizer)
        return env


def case_read_only_install(ctx, noexec_runtime=False):
    dest = install(build_dir(ctx), ctx.root)
    before = files_under(dest)
    home = InstalledHome(dest, ctx.root, noexec_runtime)
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "installed.html")])
    try:
        code = launcher.wait_exit(60)
    finally:
        launcher.kill()
    harness.expect_page_passed(launcher)
    expect(code == 0, "exit code %s; output:\n%s" % (code, launcher.output()))
    trouble = [line for line in launcher.lines if TROUBLE_RE.search(line)]
    expect(not trouble, "the launcher complained:\n" + "\n".join(trouble))
    # The page's file lies in the user's own game folder, the browser's data beside it, and the
    # install is as it was.
    data = os.path.join(home.user_home, ".local/share/kelvor-launcher")
    with open(os.path.join(data, "game", "from-the-page.txt")) as f:
        expect(f.read() == "written by the page", "the page's file")
    expect(os.path.isdir(os.path.join(data, "data")), "no browser data under %s" % data)
    expect(files_under(dest) == before, "the install changed")
    expect(not os.path.exists(os.path.join(home.user_home, ".config/kelvor-launcher/kelvor.ini")),
           "a settings file was written")


def case_noexec_runtime_folder(ctx):
    """The same with XDG_RUNTIME_DIR mounted noexec: the extension cannot be loaded from a copy
    there, and the page still gets the launcher's API."""
    case_read_only_install(ctx, noexec_runtime=True)


def case_upgrade_while_running(ctx):
    """A package upgrade replaces the extension and the BitTorrent engine's module under a
    running launcher (a new file renamed over the old one, as dpkg does); a web process started
    after it still gets the launcher's own build, the page's first torrent call after it the
    launcher's own engine, and the launcher's private copy of the extension goes when the
    launcher ends."""
    dest = install(build_dir(ctx), ctx.root)
    home = InstalledHome(dest, ctx.root)
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "upgraded.html")])
    try:
        launcher.wait_line(r"KV-NOTE ready", 60)
        installed = os.path.join(dest, "usr/lib/kelvor-launcher/webext/libkelvor-webext.so")
        engine = os.path.join(dest, "usr/lib/kelvor-launcher/torrent/kelvor-torrent.so")
        for new, path in ((os.environ["KELVOR_NEWER_WEBEXT"], installed),
                          (os.environ["KELVOR_OTHER_TORRENT_MODULE"], engine)):
            shutil.copy(new, path + ".dpkg-new")
            os.rename(path + ".dpkg-new", path)
        web = harness.child_processes(launcher.proc.pid, harness.WEB_PROCESS)
        expect(web, "no web process")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        # The page shown again reports; a page without the bridge cannot close the launcher.
        launcher.wait_line(r"KV-DONE", 60)
        harness.expect_page_passed(launcher)
        code = launcher.wait_exit(30)
    finally:
        launcher.kill()
    expect(code == 0, "exit code %s" % code)
    expect(not any("newer web-process extension" in line for line in launcher.lines),
           "the replaced extension was loaded")
    left = [name for name in os.listdir(home.runtime) if name.startswith("kelvor-webext")]
    expect(not left, "left in the runtime folder: %r" % left)


def case_command_line(ctx):
    """--help and --version answer on standard output without a display."""
    exe = ctx.launcher
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for switch in ("--help", "--version"):
        result = run([exe, switch], env=env, stdin=subprocess.DEVNULL)
        expect(result.returncode == 0 and not result.stderr,
               "%s: exit %s, stderr %r" % (switch, result.returncode, result.stderr))
        if switch == "--version":
            expect(re.fullmatch(r"kelvor-launcher \d+\.\d+\.\d+\n", result.stdout), result.stdout)
            continue
        lines = result.stdout.splitlines()
        for name in SWITCHES:
            matching = [line for line in lines if line.lstrip().startswith(name)]
            expect(len(matching) == 1, "%s: %s lines for %s" % (switch, len(matching), name))


if __name__ == "__main__":
    # The harness's command line and runner; the build folder is the launcher's.
    sys.exit(harness.main(harness.cases_of(globals())))
