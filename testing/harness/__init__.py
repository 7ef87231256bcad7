"""The browser tests' harness: the real launcher under a virtual X server, driven by test pages
and read through the page console, which the launcher writes out with --enable-logging, and
through the engine's remote inspector.

Each launcher runs from a folder of its own (a copy of the executable, its extension folder, its
own "data" folder and settings file) with a private home and XDG_RUNTIME_DIR, so cases can run
side by side. Test pages load common.js, which reports to the harness.

    checks     Failure, expect
    display    the virtual X server (start_xvfb, virtual_display), a launcher's environment
    launcher   Home, Launcher, a page's results, second starts
    inspector  the engine's remote inspector and the error page's text
    servers    loopback ports and HTTP servers
    processes  /proc: the web process, memory, thread stacks
    runner     the command line of case files (main) and drivers (driver_main)
    x11        pixels, pointer, keyboard and windows of the X server (imported on its own)

Scripts put this package's parent folder, testing/, on sys.path and `import harness`.
"""
from .checks import Failure, expect
from .display import NO_SESSION, sanitizer_env, start_xvfb, virtual_display
from .inspector import Inspector, WebSocket, error_page_text
from .launcher import (DONE_RE, KV_RE, NOTE_RE, Home, Launcher, expect_page_passed, page_url,
                       run_checked_page, run_page_in, second_start)
from .processes import (WEB_PROCESS, child_processes, proc_status_kib, resident_kib, stacks_of,
                        web_process_of)
from .runner import (COMMON_JS, Context, cases_of, copy_pages, driver_main, driver_pages, game_home,
                     main, reported, run_in_folder, run_page)
from .servers import PageHandler, PageServer, QuietFileHandler, StaticServer, closed_port, free_port
