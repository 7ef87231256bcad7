"""The command lines of browser tests. A case file holds functions case_NAME(ctx) and ends with
    sys.exit(harness.main(harness.cases_of(globals())))
to run as FILE --launcher BUILD/kelvor-launcher --pages DIR [--xvfb] CASE. A driver, one test of
its own, ends with sys.exit(harness.driver_main(run)) and runs as FILE --launcher EXE [--xvfb]."""
import argparse
import os
import shutil
import tempfile

from .checks import Failure
from .display import virtual_display
from .launcher import Home, page_url, run_page_in

# The page side of the harness, which every test page loads from its own folder.
COMMON_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "common.js")


def copy_pages(root, source, names=None):
    """A pages folder under root: the files `names` of folder `source` (all of them by default)
    with common.js beside them."""
    pages = os.path.join(root, "pages")
    if names is None:
        shutil.copytree(source, pages)
    else:
        os.mkdir(pages)
        for name in names:
            shutil.copy(os.path.join(source, name), pages)
    shutil.copy(COMMON_JS, pages)
    return pages


def driver_pages(root, page_dir):
    """A pages folder under root for a driver: its page.html and common.js."""
    return copy_pages(root, page_dir, ["page.html"])


def run_page(ctx, name, timeout):
    run_page_in(ctx.home(), page_url(ctx.pages, name), timeout)


def reported(body, passed):
    """Runs body(): prints the reason of a Failure and returns 1, or prints `passed` and returns
    0 (the exit code of the test)."""
    try:
        body()
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print(passed)
    return 0


def run_in_folder(body, own_display, passed, prefix="kelvor-browser-"):
    """Runs body(root) with a new folder root, removed afterwards, on a virtual X server of its
    own when own_display; returns the exit code, as reported() does."""
    def run():
        with tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True) as root, \
                virtual_display(own_display):
            body(root)
    return reported(run, passed)


def driver_main(run):
    """Entry point of a driver: run(launcher_path), on a virtual X server of its own with
    --xvfb."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--xvfb", action="store_true")
    args = parser.parse_args()

    def body():
        with virtual_display(args.xvfb):
            run(args.launcher)
    return reported(body, "PASSED")


def cases_of(namespace):
    """The functions named case_NAME in a module's namespace, by NAME."""
    return {name[5:]: fn for name, fn in namespace.items() if name.startswith("case_")}


class Context:
    """What a case gets: the launcher to copy, its pages folder (a copy, with common.js) and a
    folder of its own that is removed afterwards."""

    def __init__(self, launcher, pages, root):
        self.launcher = launcher
        self.pages = pages
        self.root = root

    def home(self):
        return Home(self.launcher, self.root)


def game_home(ctx):
    """A home whose game folder is "game" beside the executable."""
    home = ctx.home()
    home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
    game = os.path.join(home.dir, "game")
    os.mkdir(game)
    return home, game


def main(cases):
    """Runs the case the command line names, from `cases` (name -> function)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--pages", required=True)
    parser.add_argument("--xvfb", action="store_true", help="run on a virtual X server of its own")
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()

    def run(root):
        cases[args.case](Context(args.launcher, copy_pages(root, args.pages), root))
    return run_in_folder(run, args.xvfb, "passed: %s" % args.case)
