#!/usr/bin/env python3
"""Browser test of long string arguments: the web process reads an argument of 8 Mi units whose
JSON form would take six bytes a unit (control characters, behind a lone surrogate at its start,
after a run of plain text, or none) within a bounded peak of memory.

Usage: driver.py --launcher BUILD/kelvor-launcher [--xvfb]
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import harness  # noqa: E402

UNITS = 8 * 1024 * 1024
# Bytes of the web process's peak growth per unit of the argument, for the call and its answer:
# about 15 read by units, 35 when read through its JSON form.
MAX_GROWTH_PER_UNIT = 24


def peak_kib(pid):
    return harness.proc_status_kib(pid, "VmHWM")


def run(launcher_path):
    root = tempfile.mkdtemp(prefix="kelvor-long-argument-")
    try:
        pages = harness.driver_pages(root, HERE)
        launcher = harness.Launcher(harness.Home(launcher_path, root),
                                    ["--url=" + harness.page_url(pages, "page.html")])
        try:
            line = 0
            growth = {}
            for name in ("lone_surrogate_first", "lone_surrogate_after_text", "controls"):
                line = launcher.wait_line(r"KV-NOTE mark before %s" % name, 60, line)
                web = harness.web_process_of(launcher)
                # The peak starts over from the present size.
                with open("/proc/%d/clear_refs" % web, "w") as f:
                    f.write("5")
                before = peak_kib(web)
                line = launcher.wait_line(r"KV-NOTE mark after %s" % name, 60, line)
                growth[name] = (peak_kib(web) - before) * 1024.0 / UNITS
                print("%s: the web process's peak grew by %.1f bytes a unit" % (name, growth[name]))
            code = launcher.wait_exit(20)
            harness.expect_page_passed(launcher)
            harness.expect(code == 0, "exit code %s" % code)
        finally:
            launcher.kill()
        for name, per_unit in growth.items():
            harness.expect(per_unit < MAX_GROWTH_PER_UNIT,
                           "%s: %.1f bytes a unit" % (name, per_unit))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(harness.driver_main(run))
