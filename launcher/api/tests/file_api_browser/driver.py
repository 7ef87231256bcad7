#!/usr/bin/env python3
"""Browser test of downloads, the file API, the fingerprint, client start and arguments: the real
launcher runs page.html with a game folder of its own and a local HTTP server on 127.0.0.1.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

CLIENT = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/out.txt\"\n"


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-files-")
    server = None
    try:
        pages = harness.driver_pages(root, HERE)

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
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
