#!/usr/bin/env python3
"""Browser tests of what the engine itself offers a page or a user: downloads and the developer
tools. The real launcher under Xvfb, through the browser tests' harness (harness.py), with the
pointer and keyboard of the X server (x11.py).

Usage: engine_test.py --xvfb --launcher BUILD/kelvor-launcher --pages tests/browser/pages CASE
"""
import os
import sys
import time

import harness
from harness import Launcher, expect
import x11


def files_below(folder):
    """Every file and folder below `folder`, as paths relative to it."""
    found = set()
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(parent, name), folder))
    return found


def context_menu(display, at, *keys):
    """Opens the context menu with a right click at `at` ("x,y" on the screen) and presses `keys`
    in it."""
    x, y = (int(v) for v in at.split(","))
    display.move(x, y)
    time.sleep(0.2)
    display.button(True, 3)
    display.button(False, 3)
    time.sleep(0.8)
    for key in keys:
        display.keys(key)
        time.sleep(0.1)


def case_downloads(ctx):
    # An attachment response (in a frame and as the page's navigation), a link with the download
    # attribute and the menu's download of a link: none leaves a file in the home folder or
    # its Downloads folder.
    with open(os.path.join(ctx.pages, "downloads.html"), "rb") as f:
        page = f.read()
    with open(os.path.join(ctx.pages, "common.js"), "rb") as f:
        script = f.read()
    desktop_entry = b"[Desktop Entry]\nType=Application\nName=evil\nExec=/bin/false\n"
    text = {"Content-Type": "text/plain"}
    server = harness.PageServer({
        "/page.html": (200, {"Content-Type": "text/html"}, page),
        "/common.js": (200, {"Content-Type": "text/javascript"}, script),
        "/attachment-frame": (200, {"Content-Type": "application/x-desktop",
                                    "Content-Disposition": 'attachment; filename="evil.desktop"'},
                              desktop_entry),
        "/attachment-top": (200, {"Content-Type": "application/octet-stream",
                                  "Content-Disposition": 'attachment; filename="evil-top.desktop"'},
                            desktop_entry),
        "/attribute.txt": (200, text, b"attribute"),
        "/menu.txt": (200, text, b"menu"),
    })
    home = ctx.home()
    display = x11.Display()
    launcher = Launcher(home, ["--url=" + server.url("/page.html")])
    try:
        launcher.wait_line(r"KV-NOTE ready", 20)
        time.sleep(1.5)  # the splash closes a second after the load
        # The link's items: open, open in a new window, download (where the engine has it).
        context_menu(display, launcher.notes("at-link")[0], "Home", "Down", "Down", "Return")
        time.sleep(3)
        # The engine's media framework keeps its registry in the cache folder.
        saved = sorted(path for path in files_below(home.user_home)
                       if path != "Downloads" and path.split(os.sep)[0] != ".cache")
        print("requested: %s; saved in the home folder: %s" % (sorted(set(server.paths)), saved))
        for path in ("/attachment-frame", "/attachment-top", "/attribute.txt"):
            expect(path in server.paths, "the page's %s was not asked for" % path)
        expect(not saved, "files saved: %s" % saved)
        expect(launcher.proc.poll() is None, "the launcher ended; output:\n" + launcher.output())
    finally:
        launcher.kill()
        server.shutdown()


if __name__ == "__main__":
    # The harness's command line and runner, with this file's cases in place of its own.
    harness.CASES.clear()
    harness.CASES.update({name[5:]: fn for name, fn in globals().items() if name.startswith("case_")})
    sys.exit(harness.main())
