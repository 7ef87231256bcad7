#!/usr/bin/env python3
"""The launcher's own browser tests: its page API bridge, error page, start page, second starts,
quick run, restart and pop-ups, with the real launcher under Xvfb driven by the pages in pages/.

Usage: browser_test.py --launcher BUILD/kelvor-launcher --pages launcher/tests/browser/pages
       [--xvfb] CASE
"""
import http.server
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testing"))
import harness  # noqa: E402
from harness import (Failure, Inspector, Launcher, PageServer, StaticServer,  # noqa: E402
                     closed_port, error_page_text, expect, expect_page_passed, game_home, page_url,
                     resident_kib, run_page, run_page_in, second_start, web_process_of)


def case_api(ctx):
    run_page(ctx, "api.html", 40)


def case_bad_input(ctx):
    home = ctx.home()
    # Sanitizer and Debug builds run the million-entry list several times slower.
    query = "?list_ms=%d" % (12000 if home.slow else 2000)
    run_page_in(home, page_url(ctx.pages, "bad_input.html", query), 90)


def case_navigate_pending(ctx):
    run_page(ctx, "navigate.html", 40)


def case_load_error(ctx):
    home = ctx.home()
    url = "http://127.0.0.1:%d/no/server/here" % closed_port()
    launcher = Launcher(home, ["--url=" + url])
    try:
        text = error_page_text(home)
        expect(url in text and "-102" in text, "error page text: %r" % text)
    finally:
        launcher.kill()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def case_string_arguments(ctx):
    home, game = game_home(ctx)
    with open(os.path.join(game, "keep"), "w") as f:
        f.write("keep me")
    with open(os.path.join(game, "save"), "w") as f:
        f.write("old")
    run_page_in(home, page_url(ctx.pages, "string_arguments.html"), 60)
    expect(read_bytes(os.path.join(game, "keep")) == b"keep me", "keep was changed")
    expect(read_bytes(os.path.join(game, "save")) == b"old", "save was changed")
    expect(read_bytes(os.path.join(game, "save\ufffd.txt")) == b"new", "the surrogate name")
    expect(read_bytes(os.path.join(game, "w.txt")) == b"abc\xef\xbf\xbddef", "w.txt")
    names = sorted(os.listdir(game))
    expect(names == ["keep", "save", "save\ufffd.txt", "w.txt"], "game folder: %s" % names)


class HeldServer(http.server.ThreadingHTTPServer):
    """Answers every GET with "slow body" once `release` is set."""

    def __init__(self):
        self.release = threading.Event()
        self.answered = threading.Event()
        super().__init__(("127.0.0.1", 0), HeldHandler)


class HeldHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.release.wait(60)
        body = b"slow body"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.server.answered.set()

    def log_message(self, *args):
        pass


def open_fifo_writer(path, timeout):
    """Opens the FIFO for writing once the launcher reads it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            if time.monotonic() >= deadline:
                raise Failure("nobody reads " + path)
            time.sleep(0.05)


def case_answers_per_page(ctx):
    home, game = game_home(ctx)
    os.mkfifo(os.path.join(game, "slow.fifo"))
    with open(os.path.join(game, "real.txt"), "w") as f:
        f.write("real content")
    go = os.path.join(game, "go")
    with open(os.path.join(game, "client.sh"), "w") as f:
        f.write("#!/bin/sh\nfor i in $(seq 300); do [ -e '%s' ] && exit 0; sleep 0.1; done\n" % go)
    os.chmod(os.path.join(game, "client.sh"), 0o755)
    server = HeldServer()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = page_url(ctx.pages, "answers_per_page.html", "?port=%d" % server.server_address[1])
    launcher = Launcher(home, ["--url=" + url])
    try:
        launcher.wait_line(r"KV-NOTE ready 4", 30)
        # The first page's answers arrive while the second page's calls with the same ids wait.
        server.release.set()
        expect(server.answered.wait(20), "the download was not answered")
        time.sleep(0.5)
        os.close(open_fifo_writer(os.path.join(game, "slow.fifo"), 20))
        open(go, "w").close()
        code = launcher.wait_exit(40)
        expect_page_passed(launcher)
        expect(code == 0, "exit code %s" % code)
        expect(read_bytes(os.path.join(game, "download.txt")) == b"slow body",
               "the first page's download was not written")
    finally:
        launcher.kill()
        server.release.set()
        server.shutdown()


def case_settled_memory(ctx):
    calls = int(os.environ.get("KV_SETTLED_CALLS", "5000"))
    launcher = Launcher(ctx.home(), ["--url=" + page_url(ctx.pages, "settled_memory.html",
                                                         "?calls=%d" % calls)])
    try:
        rss = {}
        line = 0
        for name in ("start", "noresult", "settled"):
            line = launcher.wait_line(r"KV-NOTE mark %s" % name, 60, line)
            rss[name] = resident_kib(web_process_of(launcher))
        code = launcher.wait_exit(20)
        expect_page_passed(launcher)
        expect(code == 0, "exit code %s" % code)
    finally:
        launcher.kill()
    baseline = (rss["noresult"] - rss["start"]) * 1024.0 / calls
    settled = (rss["settled"] - rss["noresult"]) * 1024.0 / calls
    print("web process per call: %.0f bytes settling nothing, %.0f bytes settled" % (baseline, settled))
    # Each settled call once kept its compiled answer script, about 5 KB; what is left is garbage
    # not yet collected, a few hundred bytes over 5,000 calls.
    expect(settled - baseline < 2048, "settled calls keep %.0f bytes each more than the rest"
           % (settled - baseline))


def case_frames(ctx):
    # The page and a frame of the same origin from one server; the other origin is the same
    # files from a second server (another port).
    servers = [StaticServer(ctx.pages), StaticServer(ctx.pages)]
    try:
        url = "%s/frames.html?cross=%s" % (servers[0].origin, servers[1].origin)
        run_page_in(ctx.home(), url, 40)
    finally:
        for server in servers:
            server.shutdown()


def case_answer_errors(ctx):
    launcher = run_page_in(ctx.home(), page_url(ctx.pages, "answer_errors.html"), 40)
    errors = [line for line in launcher.lines if "CONSOLE JS ERROR" in line]
    expect(any("Error: kv thrown while answering" in line for line in errors),
           "the throwing answer was not reported; output:\n" + launcher.output())
    expect(any("TypeError" in line and "launcher._end_call" in line for line in errors),
           "the answer to a page without launcher was not reported; output:\n" + launcher.output())


def case_status_404(ctx):
    server = PageServer({None: (404, {"Content-Type": "text/html"}, b"<html><body>not here</body></html>")})
    home = ctx.home()
    url = server.url("/launch/")
    launcher = Launcher(home, ["--url=" + url])
    try:
        text = error_page_text(home)
        expect("404" in text and url not in text, "error page text: %r" % text)
        # The error page stays: a mark left in it survives, and the start page is not asked again.
        inspector = Inspector(home.inspector_port)
        on_error_page = lambda page: page == "launcher://error.html"  # noqa: E731
        inspector.evaluate_in(on_error_page, "window.kvMark = 'still here'")
        time.sleep(1.5)
        pages = [page for page, _ in inspector.targets()]
        expect(pages == ["launcher://error.html"], "pages: %s" % pages)
        mark = inspector.evaluate_in(on_error_page, "window.kvMark", 5)
        expect(mark == "still here", "the error page was loaded again")
        expect(server.requests == 1, "the start page was requested %d times" % server.requests)
    finally:
        launcher.kill()
        server.shutdown()


def case_quick_run(ctx):
    home = ctx.home()
    # "fast" in the first start's text but no quick-run switch: no notice at its first load.
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "quick_run.html", "?mode=fast")])
    launcher.wait_line(r"KV-NOTE ready", 20)
    home.wait_listening()
    elapsed = second_start(home, ["--url=about:blank#breakfast"])
    expect(elapsed < 10, "the second start took %.1f s" % elapsed)
    code = launcher.wait_exit(20)
    expect(launcher.notes("quick-run") == ["1"], "notices: %s" % launcher.notes("quick-run"))
    expect(code == 0, "exit code %s" % code)


def case_quick_run_switch(ctx):
    home = ctx.home()
    launcher = Launcher(home, ["--quick-run", "--url=" + page_url(ctx.pages, "quick_run.html")])
    launcher.wait_line(r"KV-NOTE quick-run 2", 20)
    home.wait_listening()
    second_start(home, ["--quick-run"])
    code = launcher.wait_exit(20)
    expect(launcher.notes("quick-run") == ["2", "1"], "notices: %s" % launcher.notes("quick-run"))
    expect(code == 0, "exit code %s" % code)


def case_second_start(ctx):
    home = ctx.home()
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "quick_run.html")])
    launcher.wait_line(r"KV-NOTE ready", 20)
    home.wait_listening()
    # Without quick-run the running window is brought forward and nothing reaches the page.
    second_start(home, [])
    time.sleep(1)
    expect(launcher.notes("quick-run") == [], "notices: %s" % launcher.notes("quick-run"))
    second_start(home, ["-fast"])
    code = launcher.wait_exit(20)
    expect(launcher.notes("quick-run") == ["1"], "notices: %s" % launcher.notes("quick-run"))
    expect(code == 0, "exit code %s" % code)


def case_popup(ctx):
    home = ctx.home()
    # A stand-in for the system's web browser: it records the address it is given.
    record = os.path.join(home.dir, "opened.txt")
    data = os.path.join(home.dir, "xdg-data")
    config = os.path.join(home.dir, "xdg-config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    with open(os.path.join(data, "applications", "kv-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                "Exec=/bin/sh -c 'echo \"$0\" >> %s' %%u\n"
                "MimeType=x-scheme-handler/http;\n" % record)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=kv-browser.desktop\n")
    external = "http://127.0.0.1:%d/external?x=1" % closed_port()
    system_data = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    env = home.env({"XDG_DATA_HOME": data, "XDG_DATA_DIRS": data + ":" + system_data,
                    "XDG_CONFIG_HOME": config})
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "popup.html", "?external=" + external)],
                        env=env)
    code = launcher.wait_exit(30)
    expect(launcher.notes("child-window") == ["1"], "no named window; output:\n" + launcher.output())
    expect(launcher.notes("main-still-running") == ["1"], "output:\n" + launcher.output())
    deadline = time.monotonic() + 5
    while not os.path.exists(record) and time.monotonic() < deadline:
        time.sleep(0.1)
    with open(record) as f:
        opened = f.read().split()
    expect(opened == [external], "opened externally: %s" % opened)
    expect(code == 0, "exit code %s" % code)


def case_restart(ctx):
    home = ctx.home()
    launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "restart.html"), "--kv-mark=a b"])
    code = launcher.wait_exit(30)
    expect(code == 0, "exit code %s" % code)
    # The relaunched launcher writes to the same output; it ends when its page closes it.
    launcher.wait_output_closed(30)
    runs = launcher.notes("run")
    expect(len(runs) == 2 and runs[0][0] == "1" and runs[1][0] == "2",
           "runs: %s; output:\n%s" % (runs, launcher.output()))
    expect(runs[0][1:] == runs[1][1:], "the relaunch changed the arguments: %s" % runs)


def start_page_notes(ctx, settings_url, args):
    home = ctx.home()
    home.write_settings("[url]\nstart=%s\n" % settings_url)
    launcher = Launcher(home, args)
    code = launcher.wait_exit(30)
    expect(code == 0, "exit code %s; output:\n%s" % (code, launcher.output()))
    return launcher.notes("hash-length"), launcher.notes("hash-start")


def case_start_page(ctx):
    # The settings file's start page is cut to 1023 characters.
    base = page_url(ctx.pages, "start.html") + "#"
    long_url = base + "x" * 2000
    lengths, _ = start_page_notes(ctx, long_url, [])
    expect(lengths == [str(1023 - len(base) + 1)], "hash lengths: %s" % lengths)
    # The switch "url" wins over the settings file; an empty one does not count.
    _, starts = start_page_notes(ctx, base + "settings", ["--url=" + base + "switch"])
    expect(starts == ["#switch"], "started with %s" % starts)
    _, starts = start_page_notes(ctx, base + "settings", ["--url="])
    expect(starts == ["#settings"], "started with %s" % starts)


if __name__ == "__main__":
    sys.exit(harness.main(harness.cases_of(globals())))
