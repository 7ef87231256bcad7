#!/usr/bin/env python3
"""What the launcher page costs while it only shows itself, in the real launcher against the local
publisher (read from the page through the engine's inspector; no wall-clock figure is asserted):

  1. shown: the slideshow moves, and a change of slide runs only a few animation frames and
     opacity steps, with no CSS animation (a fade on every display frame costs a core under
     software rendering);
  2. hidden to the tray while the game downloads: the page is told it is hidden, the slideshow
     stops, no animation frame runs and the download's status is asked for at most every 5 s;
  3. shown again: the slideshow and the polling come back; with the seeder gone the status polls
     draw the same view again and again, and nothing of it is written again unchanged (each
     such write repaints, tens of milliseconds of CPU a time in software rendering);
  4. a publisher that cannot be reached: once the page's error sound has ended, its web process
     renders no audio (a running audio context renders silence at a few percent of a core; the
     CPU time of its threads is read, against a bound well below what they take running).

Usage: idle_test.py --launcher BUILD/kelvor-launcher
"""
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing"))
import harness  # noqa: E402
from harness import x11  # noqa: E402
from flow_test import Page, clean_up, launcher_home, start_publisher, tell  # noqa: E402

SLIDE_PERIOD = 6.0
# Per change of slide: the slider's own (instant) animation asks for a frame or two, the
# cross-fade takes a handful of steps. A fade on every frame takes about 40 of each.
MOST_FRAMES, MOST_STEPS = 8, 12
# A running audio context takes about 25 ms of CPU a second in its threads, a suspended one none.
AUDIO_QUIET, AUDIO_MOST = 2.5, 0.02

# Counts, in the page, what the slideshow and the download's polling do.
PROBE = r"""
(function () {
  var probe = window.kvProbe = { frames: 0, steps: 0, statusCalls: 0 };
  var raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (callback) { probe.frames++; return raf.call(window, callback); };
  var getStatus = launcher.torrent.get_status;
  launcher.torrent.get_status = function () { probe.statusCalls++; return getStatus.apply(this, arguments); };
  var slider = document.getElementById('slider');
  var last = new Map();
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      var opacity = getComputedStyle(r.target).opacity;
      if (last.has(r.target) && last.get(r.target) !== opacity) probe.steps++;
      last.set(r.target, opacity);
    });
  }).observe(slider, { attributes: true, attributeFilter: ['style'], subtree: true });
  slider.querySelectorAll('*').forEach(function (e) { last.set(e, getComputedStyle(e).opacity); });
})();
"""

STATE = r"""
JSON.stringify((function () {
  var slider = $('#slider').data('flexslider');
  var el = document.getElementById('slider');
  var animations = document.getAnimations().filter(function (a) {
    return a.effect && a.effect.target && el.contains(a.effect.target);
  });
  return { hidden: document.hidden, playing: !!slider.playing, slide: slider.currentSlide,
           frames: kvProbe.frames, steps: kvProbe.steps, statusCalls: kvProbe.statusCalls,
           cssAnimations: animations.length };
})())
"""

# Counts the writes to the status area that change nothing: a text replaced by the same text, an
# attribute set to the value it had.
UNCHANGED_WRITES = r"""
(function () {
  var probe = window.kvWrites = { writes: 0, unchanged: [] };
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      probe.writes++;
      var same = r.type === 'attributes'
          ? r.oldValue === r.target.getAttribute(r.attributeName)
          : r.removedNodes.length === 1 && r.addedNodes.length === 1 &&
            r.removedNodes[0].textContent === r.addedNodes[0].textContent;
      if (same) probe.unchanged.push((r.target.id || r.target.parentNode.id) + ' ' + (r.attributeName || 'text'));
    });
  }).observe(document.getElementById('bottom'),
             { subtree: true, childList: true, characterData: true, attributes: true, attributeOldValue: true });
})();
"""


def audio_cpu_seconds(launcher_pid):
    """CPU time of the audio rendering threads of the launcher's web process."""
    total = 0
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        if not stat.split("(", 1)[1].startswith("WebKitWebProces") or \
                int(stat.rsplit(")", 1)[1].split()[1]) != launcher_pid:
            continue
        for task in os.listdir("/proc/%s/task" % entry):
            try:
                with open("/proc/%s/task/%s/stat" % (entry, task)) as f:
                    stat = f.read()
            except OSError:
                continue
            if stat.split("(", 1)[1].startswith("webaudio"):
                fields = stat.rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def state(page):
    return json.loads(page.run(STATE))


def wait_slide_change(page, since, timeout):
    """The state once the slide differs from `since` and its fade has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = state(page)
        harness.expect(now["cssAnimations"] == 0, "a CSS animation runs on the slider: %s" % now)
        if now["slide"] != since:
            time.sleep(1.0)  # the fade's steps
            return state(page)
        time.sleep(0.1)
    raise harness.Failure("the slide did not change in %.0f s: %s" % (timeout, state(page)))


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-page-idle-")
    publisher = page = wm = None
    try:
        publisher, address, _ = start_publisher(root, "--rate", "32")
        page = Page(launcher_home(launcher_path, root, address), {})
        # Without a tray the page's close minimises the window, which takes a window manager.
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        page.wait("Install offered", lambda s: s["phase"] == "install", 60)
        page.run(PROBE)
        # The slideshow pauses under the pointer, which the X server starts at the screen's middle.
        x11.Display().move(0, 0)

        # 1: shown, the slideshow moves at a few frames a change.
        deadline = time.monotonic() + 10
        before = state(page)
        while not before["playing"] and time.monotonic() < deadline:
            time.sleep(0.1)  # the slider starts, or leaves its pause under the pointer
            before = state(page)
        harness.expect(not before["hidden"] and before["playing"], "shown: %s" % before)
        after = wait_slide_change(page, before["slide"], SLIDE_PERIOD + 2)
        frames, steps = after["frames"] - before["frames"], after["steps"] - before["steps"]
        harness.expect(0 < steps <= MOST_STEPS and frames <= MOST_FRAMES,
                       "one change of slide: %d opacity steps, %d animation frames" % (steps, frames))
        print("ok   shown: a change of slide took %d opacity steps and %d animation frames" % (steps, frames))

        # 2: hidden to the tray while the game downloads.
        page.click_main()
        page.wait("downloading", lambda s: s["phase"] == "downloading", 60)
        page.run("document.getElementById('close').click()")
        page.wait("hidden to the tray", lambda s: s["hidden"], 10)
        deadline = time.monotonic() + 5
        while state(page)["playing"] and time.monotonic() < deadline:
            time.sleep(0.1)
        hidden = state(page)
        harness.expect(hidden["hidden"] and not hidden["playing"], "hidden: %s" % hidden)
        time.sleep(SLIDE_PERIOD + 1)
        later = state(page)
        harness.expect(later["slide"] == hidden["slide"] and later["steps"] == hidden["steps"],
                       "the slideshow went on while hidden: %s, then %s" % (hidden, later))
        harness.expect(later["frames"] == hidden["frames"],
                       "%d animation frames while hidden" % (later["frames"] - hidden["frames"]))
        calls = later["statusCalls"] - hidden["statusCalls"]
        harness.expect(calls <= 2, "%d status calls in %.0f s while hidden" % (calls, SLIDE_PERIOD + 1))
        snapshot = page.state()
        harness.expect(snapshot["phase"] == "downloading", "the download ended: %s" % snapshot)
        print("ok   hidden: slideshow paused, no animation frame, %d status calls in %.0f s"
              % (calls, SLIDE_PERIOD + 1))

        # 3: shown again.
        page.run("launcher.wnd.on_notify_icon_menu(0)")
        page.wait("back from the tray", lambda s: not s["hidden"], 10)
        time.sleep(1.5)
        shown = state(page)
        harness.expect(not shown["hidden"] and shown["playing"], "shown again: %s" % shown)
        harness.expect(shown["statusCalls"] - later["statusCalls"] >= 2, "no polling once shown: %s" % shown)
        wait_slide_change(page, shown["slide"], SLIDE_PERIOD + 2)
        print("ok   shown again: the slideshow and the polling are back")
        tell(publisher, "seed off")
        time.sleep(1)
        page.run(UNCHANGED_WRITES)
        calls = state(page)["statusCalls"]
        time.sleep(3)
        calls = state(page)["statusCalls"] - calls
        writes = json.loads(page.run("JSON.stringify(kvWrites)"))
        harness.expect(calls >= 4, "%d status calls in 3 s" % calls)
        harness.expect(not writes["unchanged"], "%d status calls wrote unchanged values: %s"
                       % (calls, ", ".join(writes["unchanged"][:12])))
        print("ok   stalled: %d status calls, %d writes to the status area, none unchanged"
              % (calls, writes["writes"]))
        page.close()

        # 4: the error sound of a publisher that cannot be reached.
        page = Page(launcher_home(launcher_path, root, "http://127.0.0.1:%d/" % harness.closed_port()), {})
        page.wait("offline", lambda s: s["phase"] == "retry" and not s["online"], 60)
        time.sleep(AUDIO_QUIET)
        audio = audio_cpu_seconds(page.launcher.proc.pid)
        time.sleep(AUDIO_QUIET)
        audio = audio_cpu_seconds(page.launcher.proc.pid) - audio
        harness.expect(audio < AUDIO_MOST, "%.0f ms of audio rendering in %.1f s after the error sound"
                       % (audio * 1000, AUDIO_QUIET))
        print("ok   after the error sound: %.0f ms of audio rendering in %.1f s" % (audio * 1000, AUDIO_QUIET))
    finally:
        if wm:
            wm.kill()
            wm.wait(10)
        clean_up([page] if page else [], publisher, root)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
