"""The virtual X server a browser test runs on, and what a launcher needs there without a desktop
session."""
import contextlib
import os
import re
import subprocess

from .checks import Failure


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


@contextlib.contextmanager
def virtual_display(wanted=True):
    """A virtual X server of its own (start_xvfb) while the block runs; none when not wanted."""
    server = start_xvfb() if wanted else None
    try:
        yield server
    finally:
        if server:
            server.terminate()
            server.wait(10)
