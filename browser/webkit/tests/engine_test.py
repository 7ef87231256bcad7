#!/usr/bin/env python3
"""Browser tests of what the engine itself offers a page or a user: downloads and the developer
tools. The real launcher under Xvfb, through the browser tests' harness (testing/harness), with
the pointer and keyboard of the X server (harness.x11).

Usage: engine_test.py --xvfb --launcher BUILD/kelvor-launcher --pages browser/webkit/tests/pages
       CASE
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testing"))
import harness  # noqa: E402
from harness import Launcher, expect, x11  # noqa: E402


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
        # An attachment is known only from its response, so both were asked for; a link with the
        # download attribute may be cancelled before its request goes out.
        for path in ("/attachment-frame", "/attachment-top"):
            expect(path in server.paths, "the page's %s was not asked for" % path)
        expect(not saved, "files saved: %s" % saved)
        expect(launcher.proc.poll() is None, "the launcher ended; output:\n" + launcher.output())
    finally:
        launcher.kill()
        server.shutdown()


def menu_page(ctx, args):
    """A launcher on context_menu.html, once its page is in view; the X display."""
    display = x11.Display()
    launcher = Launcher(ctx.home(), ["--url=" + harness.page_url(ctx.pages, "context_menu.html")] + args)
    launcher.wait_line(r"KV-NOTE ready", 20)
    time.sleep(1.5)  # the splash closes a second after the load
    return launcher, display


def inspector_opened(launcher, display, windows_before):
    """Whether the inspector came up: docked into the view (which then shrinks) or in a window
    of its own."""
    return launcher.notes("view")[1:] != [] or display.top_level_windows() != windows_before


def case_devtools_without_menu(ctx):
    # Without --enable-menu the engine's menus of a link, an image and an editable field have no
    # inspector item (the engine puts it last), and no key opens the inspector.
    launcher, display = menu_page(ctx, [])
    try:
        windows = display.top_level_windows()
        for target in ("link", "image", "field"):
            context_menu(display, launcher.notes("at-" + target)[0], "End", "Return")
            time.sleep(1.5)
            display.keys("Escape")
            display.keys("Escape")
            expect(not inspector_opened(launcher, display, windows),
                   "the last menu item of the %s opened the inspector: view %s, windows %s"
                   % (target, launcher.notes("view"), display.top_level_windows()))
        for chord in (["F12"], ["Control_L", "Shift_L", "i"], ["Control_L", "Shift_L", "c"],
                      ["Control_L", "Shift_L", "j"], ["Control_L", "Alt_L", "i"]):
            display.keys(*chord)
            time.sleep(1)
            expect(not inspector_opened(launcher, display, windows),
                   "%s opened the inspector" % "+".join(chord))
        expect(launcher.proc.poll() is None, "the launcher ended; output:\n" + launcher.output())
    finally:
        launcher.kill()


def case_devtools_with_menu(ctx):
    # With --enable-menu the test menu's "Show DevTools" (fourth from its end) opens them in a
    # window of their own.
    launcher, display = menu_page(ctx, ["--enable-menu"])
    try:
        x, y = (int(v) for v in launcher.notes("at-link")[0].split(","))
        context_menu(display, "%d,%d" % (x, y + 250), "End", "Up", "Up", "Up", "Up", "Return")
        deadline = time.monotonic() + 10
        while "DevTools" not in display.top_level_windows() and time.monotonic() < deadline:
            time.sleep(0.2)
        expect("DevTools" in display.top_level_windows(),
               "no developer tools; windows: %s" % display.top_level_windows())
    finally:
        launcher.kill()


if __name__ == "__main__":
    # The harness's command line and runner, with this file's cases.
    sys.exit(harness.main(harness.cases_of(globals())))
