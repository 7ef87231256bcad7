#!/usr/bin/env python3
"""The launcher page's apply of a patch archive in the real launcher, against the patch engine
alone on the same archive (bench/run-page-apply.sh runs it).

Two archives: 65,535 small raw items, and a few thousand real files (deflated, from /usr/share).
For each: the engine alone (bench_page_apply_engine) in a fresh game folder, then the launcher
page updating a game from version 1 to 2 with it, served by a local HTTP server. The page's time
runs from the archive's last byte sent to the page's "update finished".

Usage: page_apply.py LAUNCHER ENGINE_TOOL WORK [REPETITIONS]
"""
import http.server
import os
import shutil
import subprocess
import sys
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
import harness  # noqa: E402

PAGE = "launcher://launcher_page/index.html"


def small_items(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(65535):
            z.writestr("many/d%03d/f%05d.txt.raw" % (i // 256, i), b"item %d\n" % i)


def real_files(path, limit=3000):
    count = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for folder, _, names in sorted(os.walk("/usr/share/doc")):
            for name in sorted(names):
                full = os.path.join(folder, name)
                if os.path.islink(full) or not os.path.isfile(full):
                    continue
                rel = os.path.relpath(full, "/usr/share/doc").replace(".", "_")
                with open(full, "rb") as f:
                    z.writestr("real/" + rel + ".raw", f.read())
                count += 1
                if count == limit:
                    return count
    return count


def engine_alone(tool, archive, work):
    folder = os.path.join(work, "engine")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    out = subprocess.run([tool, archive], cwd=folder, capture_output=True, text=True, check=True).stdout
    return float(out.split()[0]) / 1000


class Served:
    def __init__(self, archive):
        with open(archive, "rb") as f:
            self.archive = f.read()
        self.sent_at = None
        served = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/manifest.json"):
                    body = b'{"v":2,"b":1,"c":"client"}'
                elif self.path.startswith("/patch-1.zip"):
                    body = served.archive
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                if body is served.archive:
                    served.sent_at = time.monotonic()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.address = "http://127.0.0.1:%d/" % self.server.server_address[1]


def page_apply(launcher, archive, work):
    served = Served(archive)
    home = harness.Home(launcher, work)
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
    game = os.path.join(home.dir, "game")
    os.makedirs(os.path.join(game, "launcher"))
    for name, text in (("publisher.txt", served.address), ("launcher/installed.txt", "1"),
                       ("launcher/manifest.json", '{"v":1,"b":1,"c":"client"}')):
        with open(os.path.join(game, name), "w") as f:
            f.write(text)
    stamps = []
    proc = subprocess.Popen([home.exe, "--url=" + PAGE, "--enable-logging"], env=home.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    try:
        for line in proc.stdout:
            if "launcher page: update finished" in line or "launcher page: error" in line:
                stamps.append((time.monotonic(), line.strip()))
                break
            if "archive applied" in line:
                stamps.append((time.monotonic(), line.strip()))
    finally:
        proc.kill()
        proc.wait()
        served.server.shutdown()
    if not stamps or "update finished" not in stamps[-1][1] or served.sent_at is None:
        raise SystemExit("the page did not finish: %s" % stamps)
    return stamps[-1][0] - served.sent_at


def main():
    launcher, tool, work = sys.argv[1:4]
    reps = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.makedirs(work, exist_ok=True)
    xvfb = harness.start_xvfb()
    try:
        small = os.path.join(work, "small.zip")
        real = os.path.join(work, "real.zip")
        if not os.path.exists(small):
            small_items(small)
        if not os.path.exists(real):
            real_files(real)
        print("%-34s %10s %10s %7s" % ("archive", "engine s", "page s", "ratio"))
        for name, archive in (("65,535 small items", small),
                              ("%d real files" % len(zipfile.ZipFile(real).namelist()), real)):
            engine = sorted(engine_alone(tool, archive, work) for _ in range(reps))[reps // 2]
            page = sorted(page_apply(launcher, archive, work) for _ in range(reps))[reps // 2]
            print("%-34s %10.2f %10.2f %6.2fx" % (name, engine, page, page / engine), flush=True)
    finally:
        xvfb.kill()
        xvfb.wait()


if __name__ == "__main__":
    main()
