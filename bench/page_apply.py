#!/usr/bin/env python3
"""The launcher page's apply of a patch archive in the real launcher, against the patch engine
alone on the same archive (bench/run-page-apply.sh runs it).

Two archives: 65,535 small raw items, and a few thousand real files (deflated, from /usr/share).
For each: the engine alone (bench_page_apply_engine) in a fresh game folder, and the launcher
page updating a game from version 1 to 2 with it, served by a local HTTP server. The page's time
runs from the archive's last byte sent to the page's "update finished"; "applying" is the part the
page itself reports for its item calls, from the first to the last answer. The rounds interleave the
engine and the page (and a second launcher's page, if one is given), so a machine whose load
changes weighs on both alike; each figure is the median with the range of the rounds, and the
ratio's range is that of the page against the engine of the same round. The game folders are on
a tmpfs ($KELVOR_BENCH_TMP, default /dev/shm).

Usage: page_apply.py LAUNCHER ENGINE_TOOL WORK [REPETITIONS [OTHER_LAUNCHER]]
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))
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
    folder = tempfile.mkdtemp(prefix="engine-", dir=work)
    try:
        out = subprocess.run([tool, archive], cwd=folder, capture_output=True, text=True, check=True).stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)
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
    try:
        return page_apply_in(home, served)
    finally:
        served.server.shutdown()
        shutil.rmtree(home.dir, ignore_errors=True)


def page_apply_in(home, served):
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
    if not stamps or "update finished" not in stamps[-1][1] or served.sent_at is None:
        raise SystemExit("the page did not finish: %s" % stamps)
    applied = [line for _, line in stamps if "archive applied" in line]
    applying = float(applied[-1].split(" in ")[-1].split()[0]) / 1000 if applied else float("nan")
    return stamps[-1][0] - served.sent_at, applying


def figure(values):
    ordered = sorted(values)
    return "%.2f [%.2f–%.2f]" % (ordered[len(ordered) // 2], ordered[0], ordered[-1])


def main():
    launcher, tool, work = sys.argv[1:4]
    reps = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    other = sys.argv[5] if len(sys.argv) > 5 else None
    os.makedirs(work, exist_ok=True)
    # The game folders are on a tmpfs: on a shared disk the time to create thousands of files
    # swings tenfold with what others write and with what was deleted just before, which would
    # hide the page's own cost.
    runs = tempfile.mkdtemp(prefix="kelvor-page-apply-", dir=os.environ.get("KELVOR_BENCH_TMP", "/dev/shm"))
    xvfb = harness.start_xvfb()
    try:
        small = os.path.join(work, "small.zip")
        real = os.path.join(work, "real.zip")
        if not os.path.exists(small):
            small_items(small)
        if not os.path.exists(real):
            real_files(real)
        archives = (("65,535 small items", small),
                    ("%d real files" % len(zipfile.ZipFile(real).namelist()), real))
        pages = [("page", launcher)] + ([("other page", other)] if other else [])
        times = {}
        for round_ in range(reps):
            for name, archive in archives:
                times.setdefault((name, "engine"), []).append(engine_alone(tool, archive, runs))
                for who, exe in pages:
                    total, applying = page_apply(exe, archive, runs)
                    times.setdefault((name, who), []).append(total)
                    times.setdefault((name, who + " applying"), []).append(applying)
            print("round %d of %d done" % (round_ + 1, reps), file=sys.stderr, flush=True)
        print("%-20s %-18s %-22s %s" % ("archive", "", "seconds", "ratio to the engine"))
        for name, _ in archives:
            engine = times[(name, "engine")]
            print("%-20s %-18s %-22s" % (name, "engine", figure(engine)))
            for who, _ in pages:
                for part in (who, who + " applying"):
                    page = times[(name, part)]
                    print("%-20s %-18s %-22s %s" % ("", part, figure(page),
                                                     figure([p / e for p, e in zip(page, engine)])), flush=True)
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(runs, ignore_errors=True)


if __name__ == "__main__":
    main()
