#!/usr/bin/env python3
"""Browser test of downloads, the file API, the fingerprint, client start and arguments: the real
launcher runs page.html with a game folder of its own and a local HTTP server on 127.0.0.1.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
import harness  # noqa: E402

CLIENT = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/out.txt\"\n"


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-files-")
    server = None
    try:
        pages = os.path.join(root, "pages")
        os.mkdir(pages)
        shutil.copy(os.path.join(HERE, "page.html"), pages)
        shutil.copy(os.path.join(ROOT, "tests", "browser", "pages", "common.js"), pages)

        home = harness.Home(launcher_path, root)
        home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        client = os.path.join(home.dir, "game", "my games", "client")
        os.makedirs(os.path.dirname(client))
        with open(client, "w") as f:
            f.write(CLIENT)
        os.chmod(client, 0o755)

        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "browser", "soup", "tests", "http_server.py")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        query = "?port=%d&closed=%d" % (port, harness.closed_port())
        launcher = harness.Launcher(home, ["--url=" + harness.page_url(pages, "page.html", query)])
        code = launcher.wait_exit(90)
        results = launcher.results()
        for r in results:
            print("%s %s%s" % ("ok  " if r["ok"] else "FAIL", r["name"], "" if r["ok"] else " -- " + str(r["detail"])))
        harness.expect(any(harness.DONE_RE.search(line) for line in launcher.lines),
                       "the page did not finish; output:\n" + launcher.output())
        harness.expect(not [r for r in results if not r["ok"]], "checks failed")
        harness.expect(any("WARNING: canceling URL request" in line for line in launcher.lines),
                       "no cancel warning in the console")
        harness.expect(code == 0, "exit code %s" % code)
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--xvfb", action="store_true")
    args = parser.parse_args()
    xvfb = harness.start_xvfb() if args.xvfb else None
    try:
        run(args.launcher)
    except harness.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
