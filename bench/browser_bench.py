#!/usr/bin/env python3
"""Runs the launcher and the bare WebKitGTK program side by side on one virtual X server.

Default: start-up to the first load end (each program's start page, then one small page for
both, then the launcher page), and page-call rates (echo_sync and echo_async, awaited one at a
time and in bursts), in interleaved rounds; prints each figure's median and range and the
launcher/bare ratios (median and range over the rounds).

--big: one echo_sync of a 64 MiB string (32 Mi UTF-16 units) of each kind of characters, one
launcher per kind: time of the call and peak resident memory of the launcher and its web process.

--first-torrent: the time a page's first torrent call (session_start) takes to its answer, made
during the load and 2 s after the load end, and of a second one after it.

--growth N: N answered calls (bursts of 10,000) against as many bare evaluations: resident memory
of each web process before and after, and the growth per call.

--soak SECONDS: a page polling a status-like call every 250 ms, in the launcher and in the bare
program side by side for SECONDS after a minute's warm-up: each web process's growth, per hour.

Usage: browser_bench.py BUILD_DIR [--launcher PATH] [--other PATH] [--rounds N] [--big]
                        [--first-torrent] [--growth N] [--soak SECONDS]
(--launcher: another launcher build to measure, with its webext/ folder beside it; --other: a
second launcher build measured in the same rounds by default, for a before-and-after. Each runs
with its extension stripped of debug information, as the package ships it.)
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
sys.path.insert(0, os.path.join(HERE, "..", "testing"))
from harness import (WEB_PROCESS, child_processes, free_port, proc_status_kib,  # noqa: E402
                     start_xvfb)


class Program:
    """One run of a browser program; reacts to its output lines with `on_line(program, line)`
    until that returns True, the program ends or the time is up."""

    def __init__(self, argv, env):
        self.started = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     text=True, errors="replace")
        self.lines = []

    def web_process(self):
        found = child_processes(self.proc.pid, WEB_PROCESS)
        return found[0] if found else None

    def follow(self, on_line, timeout):
        deadline = time.monotonic() + timeout
        for line in self.proc.stdout:
            line = line.rstrip()
            self.lines.append(line)
            if on_line(self, line) or time.monotonic() > deadline:
                break
        self.proc.kill()
        self.proc.wait()


def load_end_seconds(argv, env):
    found = []

    def on_line(program, line):
        m = re.match(r"KV-LOAD-END (\d+)", line)
        if m:
            found.append((int(m.group(1)) - program.started) / 1e9)
        return bool(found)

    Program(argv, env).follow(on_line, 60)
    return found[0] if found else None


def rates_of(argv, env):
    rates = {}

    def on_line(_, line):
        m = re.search(r"KV-BENCH (\S+) (\S+) (\d+)", line)
        if m:
            rates[(m.group(1), m.group(2))] = int(m.group(3))
        return "KV-BENCH-END" in line

    Program(argv, env).follow(on_line, 180)
    return rates


def spread(values, fmt="%.2f"):
    if not values:
        return "n/a"
    return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))


def stage_launcher_page(build, folder):
    """The launcher page's files under folder/launcher_page as the launcher serves them (its own
    files and the installed third-party ones); its file:// address."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "launcher_page"))
    from plain_view import stage
    stage(os.path.join(HERE, "..", "resources"), os.path.join(build, "resources", "external_resources.txt"),
          folder)
    return "file://" + os.path.join(folder, "launcher_page", "index.html")


def bench_default(args, launchers, bare, env, page, launcher_page):
    # Each program's own start page (the launcher's test page is a whole page of controls, the
    # bare program's one line), then both on one and the same small page, and on the launcher
    # page (the launcher serves it, the bare program opens a copy from disk, where the page's
    # stand-in `launcher` answers). `launchers`: name and command of each launcher build, all
    # measured in the same rounds against the same bare runs.
    same = "file://" + os.path.join(HERE, "browser_start.html")
    startup = {}
    rates = {}
    ratios = {}
    for i in range(args.rounds + 1 if args.only != "calls" else 0):
        times = {}
        for name, argv in launchers:
            times[(name, "own")] = load_end_seconds(argv + ["--url=launcher://test.html"], env)
            times[(name, "same")] = load_end_seconds(argv + ["--url=" + same], env)
            times[(name, "page")] = load_end_seconds(
                argv + ["--url=launcher://launcher_page/index.html"], env)
        times[("bare", "own")] = load_end_seconds(bare + ["--url", "bare://start.html"], env)
        times[("bare", "same")] = load_end_seconds(bare + ["--url", same], env)
        times[("bare", "page")] = load_end_seconds(bare + ["--url", launcher_page], env)
        if i == 0 or None in times.values():
            continue  # the first round warms the caches
        for (name, page_kind), seconds in times.items():
            startup.setdefault((name, page_kind), []).append(seconds)
            if name != "bare":
                startup.setdefault((name, page_kind, "ratio"), []).append(
                    seconds / times[("bare", page_kind)])
    for i in range(args.rounds if args.only != "startup" else 0):
        ours = {name: rates_of(argv + ["--enable-logging", "--url=" + page], env)
                for name, argv in launchers}
        theirs = rates_of(bare + ["--url", page], env)
        for mode in ("sequential", "sequential-chunks", "burst"):
            base = theirs.get(("echo_sync", mode))
            rates.setdefault(("bare", "", mode), []).append(base or 0)
            for name, _ in launchers:
                for kind in ("echo_sync", "echo_async"):
                    value = ours[name].get((kind, mode), 0)
                    rates.setdefault((name, kind, mode), []).append(value)
                    if base:
                        ratios.setdefault((name, kind, mode), []).append(value / base)
    if startup:
        print("start to first load end, %d interleaved rounds (median [range]):" % args.rounds)
    titles = {"own": "each program's own start page",
              "same": "the same page for both (%s)" % os.path.basename(same),
              "page": "the launcher page (the bare program: a copy from disk)"}
    for page_kind in ("own", "same", "page") if startup else ():
        title = titles[page_kind]
        print("  %s:" % title)
        print("  %-9s %s s" % ("bare", spread(startup.get(("bare", page_kind), []), "%.3f")))
        for name, _ in launchers:
            print("  %-9s %s s   %s/bare %s%s" % (
                name, spread(startup.get((name, page_kind), []), "%.3f"), name,
                spread(startup.get((name, page_kind, "ratio"), [])), "   (aim: 1.05 or less)"))
    if rates:
        print("page calls per second, %d interleaved rounds (median [range]):" % args.rounds)
    for mode in () if not rates else ("sequential", "sequential-chunks", "burst"):
        if mode == "sequential-chunks":
            print("  the same sequential runs, the median chunk of 200 calls of each run:")
        aim = "1.0" if mode == "burst" else "0.95"
        print("  %-9s %-10s %s" % ("bare", mode[:10], spread(rates[("bare", "", mode)], "%.0f")))
        for name, _ in launchers:
            for kind in ("echo_sync", "echo_async"):
                print("  %-9s %-10s %-10s %s   %s/bare %s (aim: %s or more)"
                      % (name, mode[:10], kind, spread(rates[(name, kind, mode)], "%.0f"), name,
                         spread(ratios.get((name, kind, mode), [])), aim))


def torrent_start_ms(argv, env):
    found = []

    def on_line(_, line):
        m = re.search(r"KV-TORRENT (.*)", line)
        if m:
            found.append(m.group(1).split())
        return bool(found)

    Program(argv, env).follow(on_line, 60)
    if not found or found[0][0] == "error":
        print("  no answer: %s" % (found[0] if found else "none"), file=sys.stderr)
        return None
    return [float(v) for v in found[0]]


def bench_first_torrent(args, launchers, env):
    # The page's first torrent call (session_start, flags 0: no port mapping, no local
    # discovery, no DHT: nothing leaves the machine) made during the load and 2 s after its end,
    # and a second session_start after it, in each launcher build, in interleaved rounds.
    page = "file://" + os.path.join(HERE, "browser_torrent_start.html")
    times = {}
    for i in range(args.rounds + 1):
        for name, argv in launchers:
            for when, query in (("at load", ""), ("2 s after", "?wait=2000")):
                found = torrent_start_ms(argv + ["--enable-logging", "--url=" + page + query], env)
                if i and found:
                    times.setdefault((name, when, "first"), []).append(found[0])
                    times.setdefault((name, when, "second"), []).append(found[1])
    print("session_start answered, ms, %d interleaved rounds (median [range]):" % args.rounds)
    for name, _ in launchers:
        for when in ("at load", "2 s after"):
            print("  %-9s first call %-9s %s   the second %s" % (
                name, when, spread(times.get((name, when, "first"), []), "%.1f"),
                spread(times.get((name, when, "second"), []), "%.1f")))


def bench_big(args, launcher, env, page):
    print("one echo_sync of 64 MiB (32 Mi UTF-16 units): time, peak resident memory (MiB)")
    for kind in ("ascii", "control", "surrogates", "quotes"):
        result = {}

        def on_line(program, line):
            m = re.search(r"KV-BIG (\S+) (\S+) (\S+)", line)
            if m:
                result.update(kind=m.group(1), ms=float(m.group(2)), ok=m.group(3))
                web = program.web_process()
                result["launcher"] = proc_status_kib(program.proc.pid, "VmHWM")
                result["web"] = proc_status_kib(web, "VmHWM") if web else None
                return True
            return False

        Program(launcher + ["--enable-logging", "--url=" + page + "?big=" + kind], env).follow(
            on_line, 600)
        if not result:
            print("  %-10s no answer" % kind)
            continue
        mib = lambda kb: "%7.0f" % (kb / 1024) if kb else "    n/a"  # noqa: E731
        print("  %-10s %8.0f ms  launcher %s  web process %s  %s" % (
            kind, result["ms"], mib(result["launcher"]), mib(result["web"]),
            "round trip exact" if result["ok"] == "ok" else "ANSWER DIFFERS"))


def bench_growth(args, launcher, bare, env, page):
    print("web process growth over %d answered calls (bursts of 10,000):" % args.growth)
    for name, argv in (("launcher", launcher + ["--enable-logging", "--url=" + page + "?growth=%d"
                                                % args.growth]),
                       ("bare", bare + ["--url", page + "?growth=%d" % args.growth])):
        marks = {}

        def on_line(program, line):
            m = re.search(r"KV-GROWTH (\S+)", line)
            if m:
                web = program.web_process()
                marks[m.group(1)] = (proc_status_kib(web, "VmRSS") if web else None, time.monotonic())
            return "KV-BENCH-END" in line

        Program(argv, env).follow(on_line, 3600)
        if "start" not in marks or "end" not in marks or not marks["start"][0]:
            print("  %-8s incomplete" % name)
            continue
        (start, t0), (end, t1) = marks["start"], marks["end"]
        print("  %-8s %7.1f -> %7.1f MiB  %+.0f bytes per call  (%.0f s)" % (
            name, start / 1024, end / 1024, (end - start) * 1024.0 / args.growth, t1 - t0))


def bench_soak(args, launcher, bare, env, page):
    url = page + "?soak=250"
    programs = {"launcher": Program(launcher + ["--enable-logging", "--url=" + url], env),
                "bare": Program(bare + ["--url", url], env)}
    time.sleep(60)
    start = {}
    for name, program in programs.items():
        web = program.web_process()
        start[name] = (web, proc_status_kib(web, "VmRSS") if web else None, time.monotonic())
    time.sleep(args.soak)
    print("web process growth, status polled every 250 ms for %d s after 60 s of warm-up:" % args.soak)
    for name, program in programs.items():
        web, rss, t0 = start[name]
        end = proc_status_kib(web, "VmRSS") if web else None
        program.proc.kill()
        program.proc.wait()
        if not rss or not end:
            print("  %-8s n/a" % name)
            continue
        hours = (time.monotonic() - t0) / 3600
        print("  %-8s %7.1f -> %7.1f MiB  %+.1f MiB per hour" % (
            name, rss / 1024, end / 1024, (end - rss) / 1024 / hours))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--launcher", help="a launcher build with webext/ beside it")
    parser.add_argument("--other", help="a second launcher build, measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds")
    parser.add_argument("--only", choices=("startup", "calls"), help="one half of the default")
    parser.add_argument("--first-torrent", action="store_true",
                        help="the page's first torrent call: time to its answer")
    parser.add_argument("--big", action="store_true", help="the 64 MiB echo_sync cases")
    parser.add_argument("--growth", type=int, default=0, help="calls for the growth measure")
    parser.add_argument("--soak", type=int, default=0, help="seconds of status polling")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    probe = os.path.join(build, "bench", "libbrowser_load_end_probe.so")
    home = tempfile.mkdtemp(prefix="kelvor-bench-")
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    launchers = []
    for name, source in (("launcher", args.launcher or os.path.join(build, "kelvor-launcher")),
                         ("other", args.other)):
        if not source:
            continue
        # A folder of its own for each build, with its settings file and web-process extension.
        source = os.path.abspath(source)
        folder = os.path.join(home, name)
        os.mkdir(folder)
        shutil.copy2(source, folder)
        if os.path.exists(os.path.join(os.path.dirname(source), "kelvor-torrent.so")):
            os.symlink(os.path.join(os.path.dirname(source), "kelvor-torrent.so"),
                       os.path.join(folder, "kelvor-torrent.so"))
        # The extension as the package ships it, without debug information: the launcher
        # copies its extension folder at every start, and a build's extension (about 4 MB with
        # its debug information, against 0.2 MB) took some 2 ms more to copy than the package's.
        os.mkdir(os.path.join(folder, "webext"))
        for ext in os.listdir(os.path.join(os.path.dirname(source), "webext")):
            subprocess.run(["strip", "--strip-debug", "-o", os.path.join(folder, "webext", ext),
                            os.path.join(os.path.dirname(source), "webext", ext)], check=True)
        with open(os.path.join(folder, "kelvor.ini"), "w") as f:
            f.write("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        # The launcher page's publisher: a closed loopback port, so the page asks nothing of
        # the network.
        os.mkdir(os.path.join(folder, "game"))
        with open(os.path.join(folder, "game", "publisher.txt"), "w") as f:
            f.write("http://127.0.0.1:%d/" % free_port())
        launchers.append((name, [os.path.join(folder, os.path.basename(source))]))
    xvfb = start_xvfb()
    # A session bus of the run's own, as every desktop session has: without one, each program's
    # first use of it (the launcher's tray at its page's start) spends its UI thread trying to
    # start one.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, GDK_BACKEND="x11", LD_PRELOAD=probe,
               HOME=home, NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
    launcher = launchers[0][1]
    bare = [os.path.join(build, "bench", "browser_bare"), "--ext-dir",
            os.path.join(build, "bench", "bare-webext")]
    page = "file://" + os.path.join(HERE, "browser_page.html")
    try:
        if args.big:
            bench_big(args, launcher, env, page)
        elif args.first_torrent:
            bench_first_torrent(args, launchers, env)
        elif args.soak:
            bench_soak(args, launcher, bare, env, page)
        elif args.growth:
            bench_growth(args, launcher, bare, env, page)
        else:
            bench_default(args, launchers, bare, env, page, stage_launcher_page(build, home))
    finally:
        bus.terminate()
        bus.wait(10)
        xvfb.terminate()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
