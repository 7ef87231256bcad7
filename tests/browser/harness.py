#!/usr/bin/env python3
"""Browser tests: the real launcher under Xvfb, driven by test pages and read through the page
console, which the launcher writes out with the switch --enable-logging.

Each launcher runs from a folder of its own (a copy of the executable, its extension folder, its
own "data" folder and settings file) with a private XDG_RUNTIME_DIR, so cases can run side by
side. Pages report with lines "KV {json}", "KV-NOTE name value" and "KV-DONE failures=N".

Usage: harness.py --launcher BUILD/kelvor-launcher --pages DIR [--xvfb] CASE
"""
import argparse
import base64
import html
import http.client
import http.server
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

KV_RE = re.compile(r"CONSOLE LOG KV (\{.*\})\s*$")
NOTE_RE = re.compile(r"CONSOLE LOG KV-NOTE (\S+) (.*?)\s*$")
DONE_RE = re.compile(r"CONSOLE LOG KV-DONE failures=(\d+)")


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


# No desktop session under Xvfb: no accessibility bus, and no session bus started on demand (one
# started under a sanitizer's preload never answers); asking for either fails at once.
NO_SESSION = {"NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/session-bus"}


def sanitizer_env(binary):
    """What a program built with AddressSanitizer needs so that the engine's own processes can
    load its web-process extension (the sanitizer's runtime, loaded first) and so that the
    toolkit's lifetime allocations are not reported as leaks. Empty for other builds."""
    try:
        libraries = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return {}
    match = re.search(r"(\S*libasan\.so\.\d+) => (\S+)", libraries)
    if not match:
        return {}
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    return {"LD_PRELOAD": match.group(2), "LSAN_OPTIONS": "suppressions=" + suppressions}


class Home:
    """A folder the launcher runs from."""

    def __init__(self, launcher, root):
        self.dir = tempfile.mkdtemp(prefix="home-", dir=root)
        self.exe = os.path.join(self.dir, "kelvor-launcher")
        shutil.copy2(launcher, self.exe)
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(launcher)), "webext"),
                   os.path.join(self.dir, "webext"))
        self.runtime = os.path.join(self.dir, "run")
        os.mkdir(self.runtime, 0o700)
        # A home folder of its own with an empty Downloads folder: nothing a launcher writes
        # reaches the user's, and a test can see what it wrote there.
        self.user_home = os.path.join(self.dir, "user")
        os.makedirs(os.path.join(self.user_home, "Downloads"))
        # No start ever goes to the built-in address: that would leave the machine.
        self.write_settings("[url]\nstart=about:blank\n")
        self.inspector_port = free_port()
        self.sanitizer = sanitizer_env(self.exe)

    def write_settings(self, text):
        with open(os.path.join(self.dir, "kelvor.ini"), "w") as f:
            f.write(text)

    def wait_listening(self, timeout=20):
        """Waits until a running instance of this home accepts second starts."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(name.endswith(".sock") for name in os.listdir(self.runtime)):
                return
            time.sleep(0.05)
        raise Failure("the launcher never listened for second starts")

    def env(self, extra=None):
        env = {name: value for name, value in os.environ.items()
               if name not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        env["HOME"] = self.user_home
        env["XDG_RUNTIME_DIR"] = self.runtime
        # The engine's remote inspector lets the harness read the page that is shown.
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        env.setdefault("GDK_BACKEND", "x11")
        env.update(NO_SESSION)
        env.update(self.sanitizer)
        env.update(extra or {})
        return env


class Launcher:
    """One launcher process; its output is collected line by line."""

    def __init__(self, home, args, env=None, logging=True):
        argv = [home.exe] + list(args) + (["--enable-logging"] if logging else [])
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env or home.env(),
                                     text=True, errors="replace", bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_line(self, pattern, timeout, start=0):
        """Index of the first line from `start` on that matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.cond:
            index = start
            while True:
                while index < len(self.lines):
                    if regex.search(self.lines[index]):
                        return index
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise Failure("no line matching %r; output:\n%s" % (pattern, self.output()))
                self.cond.wait(left)

    def wait_exit(self, timeout):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            stacks = stacks_of(self.proc.pid)
            self.kill()
            raise Failure("the launcher did not end; output:\n%s\nits threads:\n%s" % (self.output(), stacks))
        with self.cond:
            self.cond.wait_for(lambda: self.closed, 5)
        return code

    def wait_output_closed(self, timeout):
        """Waits until every process writing to this launcher's output (a relaunched one too)
        has ended."""
        with self.cond:
            if not self.cond.wait_for(lambda: self.closed, timeout):
                raise Failure("output still open; output:\n" + self.output())

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def output(self):
        return "\n".join(self.lines[-80:])

    def results(self):
        return [json.loads(m.group(1)) for m in map(KV_RE.search, self.lines) if m]

    def notes(self, name):
        return [m.group(2) for m in map(NOTE_RE.search, self.lines) if m and m.group(1) == name]


def page_url(pages, name, query=""):
    return "file://" + os.path.join(os.path.abspath(pages), name) + query


def free_port():
    """A loopback port nothing listens on. It is taken below the kernel's range of ephemeral
    ports, so no connection of a launcher running beside this one takes it before it is used."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randrange(10000, max(low, 10001))
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise Failure("no free loopback port")


closed_port = free_port


class Inspector:
    """The engine's remote inspector on loopback: which pages are shown, and script evaluation
    in one of them (WebKit's inspector protocol over a WebSocket)."""

    TARGET_RE = re.compile(r'<div class="targeturl">(.*?)</div>.*?ws=\' \+ window\.location\.host \+ \'(/socket/[^\']+)\'')

    def __init__(self, port):
        self.port = port

    def targets(self):
        """[(url, socket path)] of the inspectable pages; empty while the server is not up."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=2) as r:
                listing = r.read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException):
            return []  # not up yet, or answering while it starts
        return [(html.unescape(url), path) for url, path in self.TARGET_RE.findall(listing)]

    def wait_page(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for url, path in self.targets():
                if predicate(url):
                    return url, path
            time.sleep(0.2)
        raise Failure("no such page; pages: %s" % self.targets())

    def evaluate_in(self, predicate, expression, timeout=20):
        """Evaluates `expression` in the page whose URL satisfies `predicate`, waiting for it;
        a page in the middle of being replaced is asked again."""
        deadline = time.monotonic() + timeout
        while True:
            _, path = self.wait_page(predicate, max(0.5, deadline - time.monotonic()))
            try:
                return self.evaluate(path, expression)
            except (Failure, OSError, ValueError):
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)

    def evaluate(self, path, expression):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            channel = WebSocket(sock, "127.0.0.1:%d" % self.port, path)
            target = None
            while target is None:
                message = json.loads(channel.receive())
                if message.get("method") == "Target.targetCreated":
                    target = message["params"]["targetInfo"]["targetId"]
            inner = {"id": 1, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True}}
            channel.send(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                                     "params": {"targetId": target, "message": json.dumps(inner)}}))
            while True:
                message = json.loads(channel.receive())
                if message.get("method") == "Target.dispatchMessageFromTarget":
                    reply = json.loads(message["params"]["message"])
                    if reply.get("id") == 1:
                        return reply["result"]["result"].get("value")
        finally:
            sock.close()


class WebSocket:
    """The client side of RFC 6455, text frames only."""

    def __init__(self, sock, host, path):
        self.sock = sock
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      % (path, host, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill(len(self.buffer) + 1)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise Failure("inspector refused the connection: %r" % head[:100])

    def _fill(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("inspector connection closed")
            self.buffer += chunk

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        if len(data) < 126:
            header = struct.pack("!BB", 0x81, 0x80 | len(data))
        elif len(data) < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, len(data))
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        self._fill(2)
        length, offset = self.buffer[1] & 0x7F, 2
        if length == 126:
            self._fill(4)
            length, offset = struct.unpack("!H", self.buffer[2:4])[0], 4
        elif length == 127:
            self._fill(10)
            length, offset = struct.unpack("!Q", self.buffer[2:10])[0], 10
        self._fill(offset + length)
        payload = self.buffer[offset:offset + length]
        self.buffer = self.buffer[offset + length:]
        return payload.decode("utf-8", "replace")


def run_checked_page(home, url, timeout):
    """Runs a launcher on a page that checks itself and closes the launcher; all its checks must
    pass. Returns the launcher and its exit code."""
    launcher = Launcher(home, ["--url=" + url])
    code = launcher.wait_exit(timeout)
    expect_page_passed(launcher)
    return launcher, code


def expect_page_passed(launcher):
    """Prints the page's checks; the page must have finished with all of them passed."""
    results = launcher.results()
    failed = [r for r in results if not r["ok"]]
    for r in results:
        print("%s %s%s" % ("ok  " if r["ok"] else "FAIL", r["name"],
                           "" if r["ok"] else " -- " + str(r["detail"])))
    expect(any(DONE_RE.search(line) for line in launcher.lines),
           "the page did not finish; output:\n" + launcher.output())
    expect(not failed, "%d check(s) failed" % len(failed))


def run_page_in(home, url, timeout):
    launcher, code = run_checked_page(home, url, timeout)
    expect(code == 0, "exit code %s" % code)
    return launcher


def run_page(ctx, name, timeout):
    run_page_in(ctx.home(), page_url(ctx.pages, name), timeout)


def driver_pages(root, page_dir):
    """A pages folder under root for a driver outside this folder: its page.html and common.js."""
    pages = os.path.join(root, "pages")
    os.mkdir(pages)
    shutil.copy(os.path.join(page_dir, "page.html"), pages)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages", "common.js"), pages)
    return pages


def driver_main(run):
    """Entry point of a driver outside this folder: run(launcher_path), on a virtual X server of
    its own with --xvfb."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--xvfb", action="store_true")
    args = parser.parse_args()
    xvfb = start_xvfb() if args.xvfb else None
    try:
        run(args.launcher)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
    print("PASSED")
    return 0


def second_start(home, args, timeout=15):
    """A second start: it must end at once with 0 and open no window of its own."""
    started = time.monotonic()
    proc = subprocess.run([home.exe] + args, env=home.env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          text=True, errors="replace")
    expect(proc.returncode == 0, "second start ended with %s: %s" % (proc.returncode, proc.stdout))
    return time.monotonic() - started


def error_page_text(home, timeout=20):
    """The text of the error page once it is the page shown."""
    inspector = Inspector(home.inspector_port)
    return inspector.evaluate_in(lambda url: url == "launcher://error.html", "document.body.innerText",
                                 timeout)


# --- cases ---

def case_api(ctx):
    run_page(ctx, "api.html", 40)


def case_bad_input(ctx):
    home = ctx.home()
    # A sanitizer build runs the million-entry list several times slower.
    query = "?list_ms=%d" % (8000 if home.sanitizer else 2000)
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


def game_home(ctx):
    """A home whose game folder is "game" beside the executable."""
    home = ctx.home()
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
    game = os.path.join(home.dir, "game")
    os.mkdir(game)
    return home, game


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


class PageServer(http.server.ThreadingHTTPServer):
    """A loopback HTTP server, serving in a thread of its own, that answers GET from a table:
    path -> (status, headers, body), the path None for every other path. Each answer waits
    `delay` seconds first. Counts the requests and keeps their paths."""

    def __init__(self, routes, delay=0):
        self.routes = routes
        self.delay = delay
        self.requests = 0
        self.paths = []
        super().__init__(("127.0.0.1", 0), PageHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests += 1
        self.server.paths.append(self.path)
        time.sleep(self.server.delay)
        routes = self.server.routes
        status, headers, body = routes.get(self.path) or routes.get(None) or (404, {}, b"")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except ConnectionError:
            pass  # the client gave up, as for a cancelled download

    def log_message(self, *args):
        pass


def proc_status_kib(pid, key):
    """A value in kB from /proc/PID/status ("VmRSS", "VmHWM"), or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def resident_kib(pid):
    value = proc_status_kib(pid, "VmRSS")
    if value is None:
        raise Failure("no VmRSS for %d" % pid)
    return value


WEB_PROCESS = "WebKitWebProces"  # the engine's web process, as /proc's 15-character comm reads


def child_processes(parent, name_prefix):
    """The processes started by `parent` whose name begins with `name_prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as f:
                comm = f.read()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == parent and comm.startswith(name_prefix):
            found.append(int(entry))
    return found


def stacks_of(pid):
    """Every thread's stack of a running process, where gdb is installed: what a test prints when
    a process stops making progress."""
    if not shutil.which("gdb"):
        return "(no gdb to show the stacks of %d)" % pid
    try:
        return subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                              capture_output=True, text=True, errors="replace", timeout=60).stdout
    except subprocess.TimeoutExpired:
        return "(gdb did not answer for %d)" % pid


def web_process_of(launcher):
    """The engine's web process under a launcher."""
    found = child_processes(launcher.proc.pid, WEB_PROCESS)
    if not found:
        raise Failure("no web process")
    return found[0]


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


class StaticServer(http.server.ThreadingHTTPServer):
    """Serves the files of one folder on loopback, in a thread of its own."""

    def __init__(self, folder):
        handler = lambda *a, **k: QuietFileHandler(*a, directory=folder, **k)  # noqa: E731
        super().__init__(("127.0.0.1", 0), handler)
        self.origin = "http://127.0.0.1:%d" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class QuietFileHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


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


def cases_of(namespace):
    """The functions named case_NAME in a module's namespace, by NAME."""
    return {name[5:]: fn for name, fn in namespace.items() if name.startswith("case_")}


CASES = cases_of(globals())


class Context:
    def __init__(self, launcher, pages, root):
        self.launcher = launcher
        self.pages = pages
        self.root = root

    def home(self):
        return Home(self.launcher, self.root)


def start_xvfb():
    """A virtual X server on a display number it picks itself (no race between parallel runs).
    It never resets: by default the server starts over whenever its last client leaves, and a
    launcher that connects while it does so can wait for the server's greeting for ever (seen
    under load, as a launcher stuck in XOpenDisplay)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        raise Failure("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display
    return server


def main(cases=None):
    """Runs the case the command line names, from `cases` (this file's own by default)."""
    cases = cases or CASES
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--xvfb", action="store_true", help="run on a virtual X server of its own")
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="kelvor-browser-")
    xvfb = None
    try:
        if args.xvfb:
            xvfb = start_xvfb()
        cases[args.case](Context(args.launcher, args.pages, root))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
