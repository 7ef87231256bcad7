#!/usr/bin/env python3
"""Browser tests of the main window and the window functions: the real launcher under Xvfb,
through the browser tests' harness (testing/harness).

Usage: window_browser_test.py --launcher BUILD/kelvor-launcher --pages window/tests/pages CASE
"""
import bz2
import json
import os
import re
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402
from harness import Launcher, expect, page_url  # noqa: E402
from harness.x11 import Display, StartupMessages  # noqa: E402

PAGE_COLOUR = 0xFF00FF  # the splash page's background


def case_calls(ctx):
    harness.run_page(ctx, "window.html", 60)


# A toolkit warning of the launcher's own process, or a memory error a sanitizer build reports.
# Leak reports are left out: the engine's helper processes print their own; the launcher's
# would show in its exit code.
FAULT_RE = re.compile(r"\(kelvor-launcher:\d+\): [\w-]+-(WARNING|CRITICAL)|invalid unclassed pointer"
                      r"|ERROR: AddressSanitizer|runtime error:")


def closed_after_runs(ctx, query, expected_runs):
    """Runs close_repeated.html; the launcher (and its relaunch, if any) must end cleanly after
    `expected_runs` runs of the page."""
    launcher = Launcher(ctx.home(), ["--url=" + page_url(ctx.pages, "close_repeated.html", query)])
    code = launcher.wait_exit(30)
    launcher.wait_output_closed(30)
    faults = [line for line in launcher.lines if FAULT_RE.search(line)]
    expect(not faults, "faults:\n%s\noutput:\n%s" % ("\n".join(faults), launcher.output()))
    expect(code == 0, "exit code %s; output:\n%s" % (code, launcher.output()))
    runs = launcher.notes("run")
    expect(runs == expected_runs, "runs %s, expected %s" % (runs, expected_runs))


def case_close_repeated(ctx):
    # Twenty closes in a row: one close, no relaunch.
    closed_after_runs(ctx, "", ["1"])


def case_restart_then_close(ctx):
    # Two restarts among four closes: the launcher comes back once, and that run closes it.
    closed_after_runs(ctx, "?restart", ["1", "2"])


def case_close_during_job(ctx):
    # A close leaves the background thread's running job to end (a patch item is written whole),
    # but the window leaves the screen at once: a window that stays up and no longer answers
    # looks hung, and a desktop offers to kill it.
    home, game = harness.game_home(ctx)
    size = 256 << 20  # zeros: 208 bytes of bzip2, about a second to decode and write
    packer = bz2.BZ2Compressor(9)
    packed = b"".join(packer.compress(bytes(16 << 20)) for _ in range(size >> 24)) + packer.flush()
    with zipfile.ZipFile(os.path.join(game, "long.zip"), "w") as archive:
        archive.writestr(zipfile.ZipInfo("long.bin.bz2"), packed)
    screen = Display()  # the test's own X server: the launcher's windows are the only ones
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "close_during_job.html")])
    try:
        launcher.wait_line(r"KV-NOTE applying", 20)

        def written():
            with open("/proc/%d/io" % launcher.proc.pid) as io:
                return next(int(line.split()[1]) for line in io if line.startswith("wchar:"))
        start = written()
        deadline = time.monotonic() + 10
        while written() < start + (32 << 20) and time.monotonic() < deadline:
            time.sleep(0.005)  # until the item is well under way (its new file has no name yet)
        expect(screen.top_level_windows(), "no window on the screen")
        launcher.proc.terminate()
        closed = time.monotonic()
        while screen.top_level_windows() and time.monotonic() < closed + 0.3:
            time.sleep(0.01)
        left_up = screen.top_level_windows()
        running = launcher.proc.poll() is None
        code = launcher.wait_exit(60)
        print("0.3 s after the close: windows %s, launcher running %s; exit after %.2f s"
              % (left_up, running, time.monotonic() - closed))
        expect(not left_up, "the window stayed on the screen while the launcher ended its job")
        expect(code == 0, "exit code %s" % code)
        target = os.path.join(game, "long.bin")
        expect(os.path.getsize(target) == size,
               "the item was not written whole: %d bytes" % os.path.getsize(target))
    finally:
        launcher.kill()

def case_splash(ctx):
    # The window is centred on the 1280x1024 screen of the test's Xvfb: (190, 212) to (1090, 812).
    screen = Display()
    centre = (640, 512)
    launcher = Launcher(ctx.home(), ["--url=" + page_url(ctx.pages, "splash.html")])
    try:
        loaded_at = None
        loaded_colour = None
        page_at = None
        between = []  # colours after the load that were neither the splash nor the page
        deadline = time.monotonic() + 30
        while page_at is None and time.monotonic() < deadline:
            colour = screen.pixel(*centre)
            now = time.monotonic()
            if loaded_at is None and launcher.notes("loaded"):
                loaded_at = now
                loaded_colour = colour
            if colour == PAGE_COLOUR:
                page_at = now
            elif loaded_at is not None and colour != loaded_colour:
                between.append("#%06x at %.2f s" % (colour, now - loaded_at))
            time.sleep(0.02)
        expect(loaded_at is not None, "the page never loaded; output:\n" + launcher.output())
        expect(page_at is not None, "the page never came into view")
        print("at the load: #%06x, page in view %.2f s later" % (loaded_colour, page_at - loaded_at))
        expect(loaded_colour != PAGE_COLOUR, "no splash when the page had loaded")
        # The splash stays a second past the first load end; the harness sees the page's line
        # a little after that load, so allow some slack below one second.
        shown = page_at - loaded_at
        expect(0.6 <= shown <= 3.0, "the page came into view %.2f s after its load" % shown)
        # The page replaces the splash directly, with no blank frame between them.
        expect(not between, "between the splash and the page: %s" % ", ".join(between))
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        launcher.kill()


SLOW_PAGE = (b"<!DOCTYPE html><html><head><meta charset='utf-8'><title>slow</title>"
             b"<style>html, body { margin: 0; height: 100%; background: #ff00ff; }</style></head>"
             b"<body><script>window.addEventListener('load', function () {"
             b" console.log('KV-NOTE loaded 1'); setTimeout(function () { launcher.wnd.close(); }, 2500);"
             b" });</script></body></html>")


def case_second_start_keeps_splash(ctx):
    # A second start while the start page is still loading brings the window forward and leaves
    # the splash on screen: it goes a second after the load, as without the second start.
    # The start page answers after five seconds.
    server = harness.PageServer({None: (200, {"Content-Type": "text/html"}, SLOW_PAGE)}, delay=5)
    screen = Display()
    centre = (640, 512)
    home = ctx.home()
    launcher = Launcher(home, ["--url=" + server.url("/launch/")])
    try:
        home.wait_listening()
        time.sleep(1)
        splash = screen.pixel(*centre)
        expect(splash != PAGE_COLOUR, "no splash at the start")
        harness.second_start(home, [])
        samples = []
        while not launcher.notes("loaded"):
            expect(len(samples) < 1000, "the page never loaded; output:\n" + launcher.output())
            samples.append(screen.pixel(*centre))
            time.sleep(0.02)
        changed = sorted(set("#%06x" % colour for colour in samples if colour != splash))
        print("splash #%06x; %d samples until the load; other colours: %s"
              % (splash, len(samples), changed))
        expect(not changed, "the splash left before the page loaded: %s" % changed)
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        launcher.kill()
        server.shutdown()


def case_startup_notification(ctx):
    # A start from a desktop carries a startup notification id; the desktop shows its "starting"
    # feedback until a window of the program ends it. A second start hands its id to the running
    # launcher, which ends it as it brings its window forward (or answers a quick run).
    messages = StartupMessages()
    server = harness.PageServer({None: (200, {"Content-Type": "text/html"}, b"<!DOCTYPE html><title>p</title>")})
    home = ctx.home()
    launcher = Launcher(home, ["--url=" + server.url("/launch/")],
                        env=home.env({"DESKTOP_STARTUP_ID": "kelvor-first_TIME100"}))
    try:
        home.wait_listening()

        def removed(id_, timeout=10):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if any(re.match(r'remove: .*ID="?%s"?( |$)' % re.escape(id_), m) for m in messages.poll()):
                    return True
                time.sleep(0.05)
            return False

        expect(removed("kelvor-first_TIME100"), "the first start's feedback never ended: %s" % messages.poll())
        for args, id_ in (([], "kelvor-second_TIME200"), (["--quick-run"], "kelvor-third_TIME300")):
            harness.second_start(home, args, env={"DESKTOP_STARTUP_ID": id_})
            expect(removed(id_), "the feedback of a second start %s never ended: %s" % (args, messages.poll()))
        print("startup messages: %s" % messages.poll())
        launcher.proc.terminate()
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        launcher.kill()
        server.shutdown()


def case_drag(ctx):
    # The page starts the drag from its mouse-down; the window follows the pointer with the
    # button held, and its release reports where the window stopped.
    pointer = Display()
    launcher = Launcher(ctx.home(), ["--url=" + page_url(ctx.pages, "drag.html")])
    try:
        launcher.wait_line(r"KV-NOTE ready", 20)
        time.sleep(1.5)  # the splash closes a second after the load
        start = launcher.notes("ready")[0].split(",")
        left, top = int(start[0]), int(start[1])
        pointer.move(left + 200, top + 100)
        time.sleep(0.2)
        pointer.button(True)
        launcher.wait_line(r"KV-NOTE down", 10)
        time.sleep(0.3)  # the page's call reaches the window
        for step in range(1, 11):
            pointer.move(left + 200 + 10 * step, top + 100 - 5 * step)
            time.sleep(0.03)
        time.sleep(0.2)
        pointer.button(False)
        launcher.wait_line(r"KV-NOTE stop", 10)
        code = launcher.wait_exit(20)
        expected = "%d,%d" % (left + 100, top - 50)
        expect(launcher.notes("stop") == [expected],
               "stops %s, expected [%s]" % (launcher.notes("stop"), expected))
        expect(code == 0, "exit code %s" % code)
    finally:
        pointer.button(False)
        launcher.kill()


def case_error_page(ctx):
    # The error page's own controls, clicked where the page lays them out: "play" starts the game
    # client under the API root folder (the folder above the launcher's), the close button of
    # its title bar ends the launcher.
    home = ctx.home()
    root = os.path.dirname(home.dir)
    os.makedirs(os.path.join(root, "client"), exist_ok=True)
    client = os.path.join(root, "client", "pellion")
    with open(client, "w") as f:
        f.write("#!/bin/sh\necho played > played.txt\n")
    os.chmod(client, 0o755)
    played = os.path.join(root, "played.txt")
    pointer = Display()

    url = "http://127.0.0.1:%d/launch/" % harness.closed_port()
    launcher = Launcher(home, ["--url=" + url])
    try:
        harness.error_page_text(home)
        inspector = harness.Inspector(home.inspector_port)
        _, path = inspector.wait_page(lambda u: u == "launcher://error.html", 10)
        time.sleep(1.5)  # the splash closes a second after the load

        def click(element_id):
            box = json.loads(inspector.evaluate(path, (
                "(function () { var r = document.getElementById('%s').getBoundingClientRect();"
                " return JSON.stringify([window.screenX + r.left + r.width / 2,"
                " window.screenY + r.top + r.height / 2]); })()") % element_id))
            pointer.move(int(box[0]), int(box[1]))
            time.sleep(0.1)
            pointer.button(True)
            time.sleep(0.05)
            pointer.button(False)

        click("play")
        deadline = time.monotonic() + 10
        while not os.path.exists(played) and time.monotonic() < deadline:
            time.sleep(0.1)
        expect(os.path.exists(played), "the play button started no client")
        click("close")
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        launcher.kill()


if __name__ == "__main__":
    # The harness's command line and runner, with this file's cases in place of its own.
    sys.exit(harness.main(harness.cases_of(globals())))
