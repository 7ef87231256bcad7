#!/usr/bin/env python3
"""Browser test of downloads, the file API, the fingerprint, client start and arguments: the real
launcher runs page.html with a game folder of its own and a local HTTP server on 127.0.0.1.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

CLIENT = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/out.txt\"\n"


def download_cuts(home, pages, port):
    """A download_to cut half-way, its outcome heard by no page, leaves the old file or the whole
    new one, never a part: the launcher ended (SIGTERM, kill -9), the web process of the page
    that asked killed, or that page replaced by another document; the download then going on to
    its end or cancelled by the page shown next. That page's own download, cut short, leaves what
    arrived: it hears of it."""
    folder = os.path.join(home.dir, "game", "cut")
    target = os.path.join(folder, "cfg.txt")
    other = os.path.join(folder, "other.txt")
    whole = 3000000

    def kill_web_process(launcher):
        for pid in harness.child_processes(launcher.proc.pid, harness.WEB_PROCESS):
            os.kill(pid, signal.SIGKILL)

    def whole_file():
        deadline = time.monotonic() + 30
        while os.path.getsize(target) != whole and time.monotonic() < deadline:
            time.sleep(0.1)

    def other_download():
        launcher.wait_line("other download ended: .*n/a:net:-354", 30)
        size = os.path.getsize(other)
        harness.expect(size == whole // 2, "%s: the page's own cut download left %d bytes" % (name, size))

    def page_leaves(launcher):
        pass

    rows = [
        # name, the cut, the page leaves by itself, what the page shown next does, what the
        # driver waits for, the file then (None: the whole new file)
        ("SIGTERM", lambda launcher: os.kill(launcher.proc.pid, signal.SIGTERM), False, "", None,
         b"old content"),
        ("kill -9", lambda launcher: launcher.kill(), False, "", None, b"old content"),
        ("the web process killed", kill_web_process, False, "idle", whole_file, None),
        ("the web process killed, then another download", kill_web_process, False, "other",
         other_download, b"old content"),
        ("the page gone to another document", page_leaves, True, "idle", whole_file, None),
        ("the page gone to another document, which downloads", page_leaves, True, "other",
         other_download, b"old content"),
    ]
    for name, cut, leave, again, then, want in rows:
        for path in (target, other):
            if os.path.exists(path):
                os.remove(path)
        query = "?port=%d&again=%s%s" % (port, again, "&leave=1" if leave else "")
        launcher = harness.Launcher(home, ["--url=" + harness.page_url(pages, "cut.html", query)])
        try:
            launcher.wait_line("download under way", 30)
            cut(launcher)
            if then:
                then()
                launcher.kill()
            launcher.wait_exit(60)
            launcher.wait_output_closed(60)
        finally:
            launcher.kill()
        with open(target, "rb") as f:
            got = f.read()
        ok = got == want if want else len(got) == whole and got.startswith(b"0123456789abcdef")
        harness.expect(ok, "%s: the file holds %d bytes: %r" % (name, len(got), got[:40]))
        leftovers = sorted(set(os.listdir(folder)) - {"cfg.txt", "other.txt"})
        harness.expect(not leftovers, "%s: left behind: %s" % (name, leftovers))
        print("ok   download cut by %s: %s" % (name, "the old file" if want else "the whole new file"))


def exit_in_load(home, pages, port):
    """A client that ends while the main frame loads the page's next document: that document
    hears of the end once it has loaded (or stopped loading), not before its handler is set."""
    sleeper = os.path.join(home.dir, "game", "my games", "sleeper")
    with open(sleeper, "w") as f:
        f.write("#!/bin/sh\nsleep 0.5\n")
    os.chmod(sleeper, 0o755)
    for name, extra in (("while it loads", ""), ("after it stopped its own load", "&stop=1")):
        query = "?port=%d%s" % (port, extra)
        launcher = harness.Launcher(home, ["--url=" + harness.page_url(pages, "exit_in_load.html", query)])
        try:
            launcher.wait_line("clients after the load", 30)
            code = launcher.wait_exit(30)
        finally:
            launcher.kill()
        harness.expect(any("clients after the load: 0" in line for line in launcher.lines),
                       "a client's end %s was lost:\n%s" % (name, launcher.output()))
        harness.expect(code == 0, "exit code %s" % code)
        print("ok   a client's end reaches the next document %s" % name)


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-files-")
    server = None
    try:
        pages = harness.copy_pages(root, HERE, ["page.html", "cut.html", "exit_in_load.html"])

        home = harness.Home(launcher_path, root)
        home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        client = os.path.join(home.dir, "game", "my games", "client")
        os.makedirs(os.path.dirname(client))
        with open(client, "w") as f:
            f.write(CLIENT)
        os.chmod(client, 0o755)

        held_path = os.path.join(home.dir, "game", "held", "data.txt")
        os.makedirs(os.path.dirname(held_path))
        with open(held_path, "wb") as f:
            f.write(b"old content")
        held = os.open(held_path, os.O_RDONLY)

        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "browser", "webkit", "soup", "tests", "http_server.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        query = "?port=%d&closed=%d" % (port, harness.closed_port())
        launcher, code = harness.run_checked_page(home, harness.page_url(pages, "page.html", query), 90)
        harness.expect(any("WARNING: canceling URL request" in line for line in launcher.lines),
                       "no cancel warning in the console")
        harness.expect(code == 0, "exit code %s" % code)
        seen = os.pread(held, 100, 0)
        os.close(held)
        harness.expect(seen == b"old content", "the held file changed under its reader: %r" % seen)
        download_cuts(home, pages, port)
        exit_in_load(home, pages, port)
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
