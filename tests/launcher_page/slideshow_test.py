#!/usr/bin/env python3
"""The launcher page's slideshow in the real launcher, with no publisher to reach (the page shows
its error, the slides go on). Visibility events reach a page as tasks of their own, after the
change itself; a page that runs something else first reads the new state before the event comes.

  1. started: the slides change (the window is shown while the page is already loading, so the
     page may read itself shown at its start and be told so once more);
  2. hidden and shown again while the page is busy: both events come once the page is shown
     again; the slides keep changing.

Usage: slideshow_test.py --launcher BUILD/kelvor-launcher
"""
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
import harness  # noqa: E402
from harness import x11  # noqa: E402
from flow_test import Page, clean_up, launcher_home  # noqa: E402

SLIDE_PERIOD = 6.0
TITLE = "The Kelvor: Pellion"

STATE = r"""
JSON.stringify((function () {
  var slider = $('#slider').data('flexslider');
  return { hidden: document.hidden, playing: !!slider.playing, slide: slider.currentSlide };
})())
"""

# Holds the page's thread for a while, from its next task on.
BUSY = "setTimeout(function () { var end = performance.now() + %d; while (performance.now() < end) {} }, 0)"


def state(page):
    # The page's inspector target can be reached before its script has made the slider.
    deadline = time.monotonic() + 10
    while True:
        text = page.run("window.$ && $('#slider').data('flexslider') ? %s : null" % STATE.strip())
        if text or time.monotonic() > deadline:
            return json.loads(text or "null")
        time.sleep(0.1)


def expect_slides_change(page, what):
    start = state(page)
    deadline = time.monotonic() + SLIDE_PERIOD + 3
    now = start
    while now["slide"] == start["slide"] and time.monotonic() < deadline:
        time.sleep(0.2)
        now = state(page)
    harness.expect(now["slide"] != start["slide"],
                   "%s: the slide did not change in %.0f s: %s" % (what, SLIDE_PERIOD + 3, now))
    harness.expect(not now["hidden"] and now["playing"], "%s: %s" % (what, now))
    print("ok   %s: slide %d, then %d" % (what, start["slide"], now["slide"]))


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-page-slides-")
    page = None
    try:
        address = "http://127.0.0.1:%d/" % harness.closed_port()
        page = Page(launcher_home(launcher_path, root, address), {})
        screen = x11.Display()
        # The slideshow pauses under the pointer, which the X server starts at the screen's middle.
        screen.move(0, 0)
        expect_slides_change(page, "started")

        window = screen.top_level_window(TITLE)
        harness.expect(window is not None, "no window %r: %s" % (TITLE, screen.top_level_windows()))
        page.run(BUSY % 1500)
        time.sleep(0.2)
        screen.set_mapped(window, False)
        time.sleep(0.2)
        screen.set_mapped(window, True)
        time.sleep(1.5)
        expect_slides_change(page, "hidden and shown while busy")
    finally:
        clean_up([page] if page else [], None, root)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
