"""A launcher under test: the folder it runs from, its process and output, and the checks its
test page reports through the console ("KV {json}", "KV-NOTE name value", "KV-DONE failures=N",
written by common.js)."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from .checks import Failure, expect
from .display import NO_SESSION, sanitizer_env
from .processes import stacks_of
from .servers import free_port

KV_RE = re.compile(r"CONSOLE LOG KV (\{.*\})\s*$")
NOTE_RE = re.compile(r"CONSOLE LOG KV-NOTE (\S+) (.*?)\s*$")
DONE_RE = re.compile(r"CONSOLE LOG KV-DONE failures=(\d+)")


def unoptimised_build(launcher):
    """Whether the launcher comes from a Debug build folder (CMake's cache beside it says so)."""
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(launcher)), "CMakeCache.txt")) as f:
            return any(line.strip() == "CMAKE_BUILD_TYPE:STRING=Debug" for line in f)
    except OSError:
        return False


class Home:
    """A folder the launcher runs from."""

    def __init__(self, launcher, root):
        self.dir = tempfile.mkdtemp(prefix="home-", dir=root)
        self.exe = os.path.join(self.dir, "kelvor-launcher")
        shutil.copy2(launcher, self.exe)
        for name in ("webext", "kelvor-torrent.so"):
            os.symlink(os.path.join(os.path.dirname(os.path.abspath(launcher)), name),
                       os.path.join(self.dir, name))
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
        # Sanitizer and unoptimised builds take several times longer for the same work: tests
        # that bound a time for optimised code give them more.
        self.slow = bool(self.sanitizer) or unoptimised_build(launcher)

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


def second_start(home, args, timeout=15, env=None):
    """A second start (with `env` added to the home's environment): it must end at once with 0
    and open no window of its own."""
    started = time.monotonic()
    proc = subprocess.run([home.exe] + args, env=home.env(env), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          text=True, errors="replace")
    expect(proc.returncode == 0, "second start ended with %s: %s" % (proc.returncode, proc.stdout))
    return time.monotonic() - started
