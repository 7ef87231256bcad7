#!/usr/bin/env python3
"""Runs the launcher and the bare WebKitGTK program side by side on one virtual X server and
prints: the time from process start to the first load end (median of warm runs), and the
page-call rates (median calls per second over several runs).

Usage: browser_bench.py BUILD_DIR [--runs N] [--rate-runs N]

Both programs run alternately, so a machine that is busy with other work slows both alike.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
from harness import start_xvfb  # noqa: E402


def run(argv, env, until, timeout=60):
    """Runs a program; returns (seconds from start to its first load end, output lines)."""
    started = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, text=True, errors="replace")
    lines = []
    load_end = None
    deadline = time.monotonic() + timeout
    for line in proc.stdout:
        lines.append(line.rstrip())
        m = re.match(r"KV-LOAD-END (\d+)", line)
        if m and load_end is None:
            load_end = (int(m.group(1)) - started) / 1e9
            if until == "load-end":
                break
        if time.monotonic() > deadline:
            break
    proc.kill()
    proc.wait()
    return load_end, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=7, help="warm start-up runs of each program")
    parser.add_argument("--rate-runs", type=int, default=5, help="page-call runs of each program")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    probe = os.path.join(build, "bench", "libbrowser_load_end_probe.so")
    home = tempfile.mkdtemp(prefix="kelvor-bench-")
    shutil.copy2(os.path.join(build, "kelvor-launcher"), home)
    os.symlink(os.path.join(build, "webext"), os.path.join(home, "webext"))
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    with open(os.path.join(home, "kelvor.ini"), "w") as f:
        f.write("[url]\nstart=about:blank\n")
    xvfb = start_xvfb()
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, GDK_BACKEND="x11", LD_PRELOAD=probe)
    launcher = [os.path.join(home, "kelvor-launcher")]
    bare = [os.path.join(build, "bench", "browser_bare"), "--ext-dir",
            os.path.join(build, "bench", "bare-webext")]
    page = "file://" + os.path.join(HERE, "browser_page.html")
    try:
        # Start-up: the first run of each warms the caches and is not counted.
        startup = {"launcher": [], "bare": []}
        for i in range(args.runs + 1):
            for name, argv in (("launcher", launcher + ["--url=launcher://test.html"]),
                               ("bare", bare + ["--url", "bare://start.html"])):
                seconds, _ = run(argv, env, "load-end")
                if i > 0 and seconds is not None:
                    startup[name].append(seconds)
        rates = {}
        for i in range(args.rate_runs):
            for name, argv in (("launcher", launcher + ["--enable-logging", "--url=" + page]),
                               ("bare", bare + ["--url", page])):
                _, lines = run(argv, env, "exit", timeout=120)
                for line in lines:
                    m = re.search(r"KV-BENCH (\S+) (\S+) (\d+)", line)
                    if m:
                        rates.setdefault((name, m.group(1), m.group(2)), []).append(int(m.group(3)))
    finally:
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)

    ours, theirs = statistics.median(startup["launcher"]), statistics.median(startup["bare"])
    print("start to first load end (median of %d warm runs):" % args.runs)
    print("  launcher  %.3f s" % ours)
    print("  bare      %.3f s" % theirs)
    print("  ratio     %.2f (aim: 1.3 or less)" % (ours / theirs))
    print("page calls per second (median of %d runs):" % args.rate_runs)
    for mode in ("sequential", "burst"):
        base = statistics.median(rates.get(("bare", "echo_sync", mode), [0]))
        print("  bare      %-10s %7d" % (mode, base))
        for kind in ("echo_sync", "echo_async"):
            value = statistics.median(rates.get(("launcher", kind, mode), [0]))
            share = 100.0 * value / base if base else 0
            print("  launcher  %-10s %7d  %s (%.0f%% of bare; aim: 70%% or more)" % (mode, value, kind, share))
    return 0


if __name__ == "__main__":
    sys.exit(main())
