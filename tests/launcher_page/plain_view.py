#!/usr/bin/python3
"""The launcher page in a plain WebKit view, without the launcher: its files are laid out as the
launcher serves them (resources/launcher_page/ and the installed third-party files), the page is
opened from disk, and its stand-in `launcher` must log the page's calls to the console.

Usage: plain_view.py --resources DIR --external LIST   (LIST: "NAME<tab>PATH" lines)
Needs an X display (the CTest entry runs it under testing/with_xvfb.py) and Debian's
python3-gi and gir1.2-webkit2-4.1.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

VIEW = r"""
import sys, gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2
view = WebKit2.WebView()
view.get_settings().set_enable_write_console_messages_to_stdout(True)
window = Gtk.Window(default_width=900, default_height=600)
window.add(view)
window.show_all()
view.load_uri(sys.argv[1])
GLib.timeout_add_seconds(int(sys.argv[2]), Gtk.main_quit)
Gtk.main()
"""

# What the page must have asked of its stand-in launcher at start.
EXPECTED = [
    "mock launcher: makeFrameless(900, 600)",
    "mock launcher: wnd.add_notify_icon()",
    'mock launcher: wnd.set_notify_icon_menu(["Open","Play","-","Quit"])',
    'mock launcher: file.read("launcher/window.txt")',
    "mock launcher: cli.getArguments()",
    'mock launcher: file.read("publisher.txt")',
    'mock launcher: file.download_to("https://play.kelvor-pellion.example/publisher/manifest.json", '
    '"launcher/manifest.new")',
    # The stand-in's read gives nothing: no manifest.
    "launcher page: error: The publisher's answer is not a valid game manifest.",
]


def stage(resources, external, folder):
    """The launcher page's files under folder/launcher_page, by the paths of their URLs."""
    shutil.copytree(os.path.join(resources, "launcher_page"), os.path.join(folder, "launcher_page"))
    with open(external) as f:
        for line in f:
            name, _, path = line.rstrip("\n").partition("\t")
            if name.startswith("LAUNCHER_PAGE__"):
                target = os.path.join(folder, name.lower().replace("__", "/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(path, target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--resources", required=True)
    parser.add_argument("--external", required=True)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="kelvor-plain-view-")
    try:
        stage(args.resources, args.external, root)
        page = "file://" + os.path.join(root, "launcher_page", "index.html")
        run = subprocess.run(["/usr/bin/python3", "-c", VIEW, page, "6"], capture_output=True, text=True,
                             errors="replace", timeout=60)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    output = run.stdout + run.stderr
    missing = [line for line in EXPECTED if line not in output]
    if run.returncode != 0 or missing:
        print("FAILED: exit code %s, not logged: %s\noutput:\n%s" % (run.returncode, missing, output))
        return 1
    print("PASSED: every expected call logged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
