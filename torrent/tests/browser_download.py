#!/usr/bin/env python3
"""The torrent page API in the real launcher. Run inside a network namespace of its own (the
CTest entries do).
  download: a page downloads a payload from a seeding session on loopback through
            launcher.torrent.*, and the files must match;
  fetch:    add_url against a server that accepts and never answers: a page call made during
            the fetch settles at once, and closing the launcher during the fetch ends the process
            within a second.
  burst:    a torrent of 50,000 one-byte files added again with its resume data raises 50,000
            alerts at once: each reaches the page once while the page's 50 ms timer and
            get_status keep their pace.

Usage: browser_download.py --launcher EXE [--case download|fetch|burst] [--seed-tool EXE]
"""
import argparse
import filecmp
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402

# Seconds from the page's close to the end of the process: about 0.15 s in a plain build, over a
# second under AddressSanitizer on a loaded machine; a fetch that held the shutdown took 40-60 s.
EXIT_LIMIT = 5.0
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


def print_results(launcher):
    results = launcher.results()
    for r in results:
        print("%s %s%s" % ("ok  " if r["ok"] else "FAIL", r["name"], "" if r["ok"] else " -- " + str(r["detail"])))
    return results


def case_download(args, root, home, game):
    seeder = None
    try:
        port = harness.free_port()
        work = os.path.join(root, "seed-work")
        seeder = subprocess.Popen([args.seed_tool, work, str(port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        ready = seeder.stdout.readline().split()
        harness.expect(ready[:1] == ["READY"], "the seeder did not start")
        page = os.path.join(PAGES, "torrent_download.html")
        url = "file://%s?torrent=%s&port=%d" % (page, ready[1], port)
        launcher = harness.Launcher(home, ["--url=" + url])
        code = launcher.wait_exit(150)
        results = print_results(launcher)
        harness.expect(any(harness.DONE_RE.search(line) for line in launcher.lines),
                       "the page did not finish; output:\n" + launcher.output())
        harness.expect(all(r["ok"] for r in results), "checks failed")
        harness.expect(code == 0, "exit code %s" % code)
        seed = os.path.join(work, "seed", "payload")
        for folder, _, files in os.walk(seed):
            for name in files:
                rel = os.path.relpath(os.path.join(folder, name), seed)
                got = os.path.join(game, "payload", rel)
                harness.expect(os.path.exists(got) and filecmp.cmp(os.path.join(folder, name), got, shallow=False),
                               "%s differs" % rel)
        harness.expect(os.path.getsize(os.path.join(game, "resume.dat")) > 0, "no resume data")
        harness.expect(not os.path.exists(os.path.join(game, "resume.dat.tmp")), "resume.dat.tmp left")
    finally:
        if seeder:
            seeder.stdin.close()
            seeder.wait(10)


def case_fetch(args, root, home, game):
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # connections wait in the backlog; nothing is ever read or sent
        url = "file://%s?torrent=http://127.0.0.1:%d/game.torrent" % (
            os.path.join(PAGES, "torrent_fetch.html"), silent.getsockname()[1])
        launcher = harness.Launcher(home, ["--url=" + url])
        launcher.wait_line(r"CONSOLE LOG KV-CLOSING", 60)
        closed_at = time.monotonic()
        code = launcher.wait_exit(70)
        exit_seconds = time.monotonic() - closed_at
    results = print_results(launcher)
    print("call during the fetch: %s ms" % ", ".join(launcher.notes("call_during_fetch_ms")))
    print("exit after close: %.3f s" % exit_seconds)
    harness.expect(results and all(r["ok"] for r in results), "checks failed")
    harness.expect(os.path.exists(os.path.join(game, "queued.txt")), "queued.txt not written")
    harness.expect(code == 0, "exit code %s" % code)
    harness.expect(exit_seconds < EXIT_LIMIT, "the launcher took %.1f s to end" % exit_seconds)


# The burst: files, and how late the page's timer and get_status may be. One script per alert
# made the timer 1.2 s late at 50,000 files; slices keep it near 20-40 ms. get_status took 93-150
# ms (over 400 on a loaded machine) while the engine's network thread checked the resume data of
# the 50,000 files itself; on its disk threads, 17-32 ms: the bound is the aim. The others leave
# room for a loaded machine; sanitizer builds get three times each.
BURST_FILES = 50000
BURST_LATE_MS = 400
BURST_STATUS_MS = 100
# How much the web process's peak memory may grow while the page takes the 100,000 alerts of the
# check and of the burst: with a script per slice of alerts (each kept compiled by the engine) it
# grew by 90-98 MiB; with the alerts sent as data, by 50-54. Not checked under a sanitizer.
BURST_WEB_GROWTH_MIB = 72


def case_burst(args, root, home, game):
    made = subprocess.run([args.seed_tool, "--many", str(BURST_FILES), game], capture_output=True,
                          text=True, timeout=120)
    harness.expect(made.stdout.startswith("READY"), "the payload was not made: " + made.stderr)
    # Sanitizer and Debug builds do the same work several times slower.
    slack = 3 if home.slow else 1
    url = "file://%s?files=%d&late=%d&status=%d" % (
        os.path.join(PAGES, "torrent_burst.html"), BURST_FILES, BURST_LATE_MS * slack,
        BURST_STATUS_MS * slack)
    launcher = harness.Launcher(home, ["--url=" + url])
    start = launcher.wait_line(r"KV-NOTE alerts_start", 60)
    web = harness.child_processes(launcher.proc.pid, harness.WEB_PROCESS)
    peak = [harness.proc_status_kib(pid, "VmHWM") or 0 for pid in web]
    launcher.wait_line(r"KV-NOTE burst_ms", 150, start)
    grown = max([((harness.proc_status_kib(pid, "VmHWM") or 0) - before) / 1024
                 for pid, before in zip(web, peak)] or [0])
    code = launcher.wait_exit(150)
    results = print_results(launcher)
    for note in ("add_ms", "burst_ms", "timer_late_ms", "get_status_ms"):
        print("%s: %s" % (note, ", ".join(launcher.notes(note))))
    print("web process peak grew by %.0f MiB with the alerts" % grown)
    harness.expect(web, "no web process found")
    harness.expect(home.sanitizer or grown <= BURST_WEB_GROWTH_MIB,
                   "the web process's peak grew by %.0f MiB" % grown)
    harness.expect(results and all(r["ok"] for r in results), "checks failed; output:\n" + launcher.output()[-3000:])
    harness.expect(code == 0, "exit code %s" % code)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--seed-tool")
    parser.add_argument("--case", choices=("download", "fetch", "burst"), default="download")
    args = parser.parse_args()

    def run(root):
        home, game = harness.game_home(harness.Context(args.launcher, PAGES, root))
        cases = {"download": case_download, "fetch": case_fetch, "burst": case_burst}
        cases[args.case](args, root, home, game)
    return harness.run_in_folder(run, True, "passed", "kelvor-torrent-browser-")


if __name__ == "__main__":
    sys.exit(main())
