#!/usr/bin/env python3
"""Growth with size and with time, the launcher beside bare references in the same run:

  torrent  games of many small files in nested folders (v1 torrents: a hybrid one pads every
           file to a whole piece): download, resume and a forced re-check (no resume data)
           through the page API, per alert mask, against bare libtorrent sessions with the same
           settings on each disk I/O (--bare); the page's 50 ms timer lateness and worst
           get_status round trip; peak memory of the launcher (and what of it is file-backed), its
           web process and the bare sessions;
  patch    archives of many raw items: the launcher page's routine, launcher.patch.apply and 64
           calls in flight, against the patch engine alone and unzip -o;
  find     file.find over one folder of many files against find;
  poll     soak: get_status every 250 ms while seeding, against a bare WebKitGTK window whose page
           makes a call of the same shape as often; growth of both web processes per hour;
  idle     soak: the launcher page shown, then hidden to the tray, against the same page in a bare
           WebKitGTK window; CPU and memory of the web processes, growth per hour;
  stalled  soak: the launcher page shown while its download has no source (the local publisher's
           seeder gone), so every status poll finds the same; CPU and memory of the launcher and
           its web process (compare builds with --launcher).

Rounds alternate the launcher and the reference; figures are medians with their ranges. Soaks run
the two side by side, each on a virtual X server of its own.

Usage: scale_bench.py BUILD_DIR [--sections ...] [--files ...] [--items ...] ... (see --help)
Run inside a network namespace with only the loopback interface (bench/run-scale.sh does).
"""
import argparse
import contextlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(ROOT, "testing"))
sys.path.insert(0, os.path.join(ROOT, "tests", "launcher_page"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import harness  # noqa: E402
from harness import x11  # noqa: E402

PAGE = "file://" + os.path.join(HERE, "scale_page.html")
LAUNCHER_PAGE = "launcher://launcher_page/index.html"


# --- processes ---

def proc_field(pid, name):
    return (harness.proc_status_kib(pid, name) or 0) / 1024.0


def rss(pid):
    return proc_field(pid, "VmRSS")


def peak(pid):
    return proc_field(pid, "VmHWM")


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def web_process(parent, timeout=30):
    """The engine's web process started by `parent`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = harness.child_processes(parent, harness.WEB_PROCESS)
        if found:
            return found[0]
        time.sleep(0.2)
    raise harness.Failure("no web process under %d" % parent)


class Watch:
    """CPU and resident memory of some processes from now on, sampled every `every` seconds."""

    def __init__(self, pids, every=5.0):
        self.pids = pids
        self.t0 = time.monotonic()
        self.cpu0 = {p: cpu_seconds(p) for p in pids}
        self.samples = {p: [(0.0, rss(p))] for p in pids}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(every,), daemon=True)
        self.thread.start()

    def _run(self, every):
        while not self.stop.wait(every):
            for p in self.pids:
                self.samples[p].append((time.monotonic() - self.t0, rss(p)))

    def end(self):
        self.stop.set()
        self.thread.join()
        elapsed = time.monotonic() - self.t0
        out = {}
        for p in self.pids:
            out[p] = {"cpu_percent": 100.0 * (cpu_seconds(p) - self.cpu0[p]) / elapsed,
                      "rss_start": self.samples[p][0][1], "rss_end": rss(p), "peak": peak(p),
                      "growth_per_hour": slope(self.samples[p]) * 3600.0}
        return out


def slope(samples):
    """Least-squares slope of (t, value) samples, per second."""
    if len(samples) < 3:
        return 0.0
    ts = [t for t, _ in samples]
    vs = [v for _, v in samples]
    mt, mv = statistics.fmean(ts), statistics.fmean(vs)
    den = sum((t - mt) ** 2 for t in ts)
    return sum((t - mt) * (v - mv) for t, v in samples) / den if den else 0.0


def spread(values, fmt="%.2f"):
    if not values:
        return "-"
    if len(values) == 1:
        return fmt % values[0]
    return (fmt + " (" + fmt + "–" + fmt + ")") % (statistics.median(values), min(values), max(values))


def ratio(ours, theirs):
    return "%.2f×" % (statistics.median(ours) / statistics.median(theirs)) if ours and theirs and statistics.median(theirs) else "-"


def timed(argv, cwd=None):
    """Wall seconds and peak resident MiB of one run of a program. The peak comes from GNU time
    when it is there: a child's own figure would start from this runner's size at the fork."""
    gnu_time = os.path.exists("/usr/bin/time")
    if gnu_time:
        argv = ["/usr/bin/time", "-f", "KV-PEAK %M"] + argv
    started = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - started
    errors = proc.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        raise harness.Failure("%s failed: %s" % (" ".join(argv), errors))
    peaks = [line.split()[1] for line in errors.splitlines() if line.startswith("KV-PEAK ")]
    return seconds, int(peaks[-1]) / 1024.0 if gnu_time and peaks else usage.ru_maxrss / 1024.0


@contextlib.contextmanager
def kept_display():
    """DISPLAY as it was once what runs inside has ended, whatever it set."""
    saved = os.environ.get("DISPLAY")
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = saved


def own_display():
    """A virtual X server of its own: (process, DISPLAY)."""
    with kept_display():
        server = harness.start_xvfb()
        return server, os.environ["DISPLAY"]


@contextlib.contextmanager
def on_display(display):
    """DISPLAY set to `display` for what runs inside."""
    with kept_display():
        os.environ["DISPLAY"] = display
        yield


# --- the launcher, driven through the inspector ---

class Driven:
    def __init__(self, options, root, url, display, game_files=()):
        self.home = harness.Home(options.launcher, root)
        self.home.write_settings("[url]\nstart=about:blank\n[misc]\nroot=game\n")
        self.game = os.path.join(self.home.dir, "game")
        os.mkdir(self.game)
        for name, content in game_files:
            path = os.path.join(self.game, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        self.url = url
        self.launcher = harness.Launcher(self.home, ["--url=" + url], env=self.home.env({"DISPLAY": display}),
                                         logging=False)
        self.inspector = harness.Inspector(self.home.inspector_port)
        self.pid = self.launcher.proc.pid
        self.web = web_process(self.pid)
        self.js("1", 60)

    def js(self, expression, timeout=30):
        return self.inspector.evaluate_in(lambda u: u == self.url, expression, timeout)

    def run(self, call, timeout):
        """Starts kv.run(call) in the page and waits for its result."""
        self.js("kv.run(function () { return %s; })" % call)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.js("kv.result ? JSON.stringify(kv.result) : ''")
            if text:
                result = json.loads(text)
                if not result["ok"]:
                    raise harness.Failure("%s: %s" % (call, result["error"]))
                return result
            time.sleep(0.1)
        raise harness.Failure("%s: no result in %d s" % (call, timeout))

    def close(self):
        self.launcher.kill()


# --- torrent ---

def make_files(folder, count, size, seed):
    """`count` files of about `size` bytes in nested folders under `folder`."""
    rng = random.Random(seed)
    for i in range(count):
        path = os.path.join(folder, "d%02d" % (i % 50), "e%02d" % (i // 50 % 40), "f%06d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size // 2 + rng.randrange(size)))


def torrent_section(args, work):
    import libtorrent as lt
    import local_publisher
    print("\n== torrent: download, resume, forced re-check (seconds to seeding) ==")
    # Every download's files stay until all rounds of a size have run: ext4 skips inodes freed in
    # the last ~30 s when it makes new ones, so a round right after another's files were removed
    # spent most of its time making its 50,000 files, whichever side it was.
    downloads = []
    for count in args.files:
        folder = os.path.join(work, "torrent-%d" % count)
        seed_root = os.path.join(folder, "seed")
        if not os.path.isdir(os.path.join(seed_root, "game")):
            print("making %d files ..." % count, flush=True)
            make_files(os.path.join(seed_root, "game"), count, args.file_size, count)
        files = lt.file_storage()
        lt.add_files(files, os.path.join(seed_root, "game"))
        seeder = Seeder()
        http = local_publisher.start_http(0, local_publisher.make_handler({}, seeder, False))
        try:
            threading.Thread(target=http.serve_forever, daemon=True).start()
            creator = lt.create_torrent(files, 0, flags=lt.create_torrent.v1_only)
            creator.add_tracker("http://127.0.0.1:%d/announce" % http.server_address[1])
            lt.set_piece_hashes(creator, seed_root)
            torrent = lt.bencode(creator.generate())
            seeder.seed(torrent, seed_root)
            for mask in args.masks:
                sides = ["ours"] + (["before"] if args.before else []) + args.bare
                rows = {side: [] for side in sides}
                for r in range(args.rounds):
                    for side in (sides if r % 2 == 0 else sides[::-1]):
                        if side == "ours":
                            rows[side].append(torrent_ours(args, work, torrent, mask, downloads))
                        elif side == "before":
                            before = argparse.Namespace(**dict(vars(args), launcher=args.before))
                            rows[side].append(torrent_ours(before, work, torrent, mask, downloads))
                        else:
                            rows[side].append(torrent_bare(args, work, torrent, mask, side, downloads))
                report_torrent(count, mask, rows)
        finally:
            http.shutdown()
            seeder.session = None
            for folder in downloads:
                shutil.rmtree(folder, ignore_errors=True)
            downloads.clear()


class Seeder:
    """A session on loopback that seeds the payload; the tracker names its port."""

    def __init__(self):
        import libtorrent as lt
        self.session = lt.session({
            "listen_interfaces": "127.0.0.1:0", "outgoing_interfaces": "127.0.0.1",
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
            "allow_multiple_connections_per_ip": True, "alert_mask": 0})

    def seed(self, torrent, save_path):
        import libtorrent as lt
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(lt.bdecode(torrent))
        params.save_path = save_path
        params.flags = lt.torrent_flags.seed_mode
        self.session.add_torrent(params)

    def port(self):
        return self.session.listen_port()


class FilePeak:
    """The peak of a process's file-backed resident memory (the kernel keeps no such peak)."""

    def __init__(self, pid):
        self.pid, self.peak = pid, 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.wait(0.05):
            self.peak = max(self.peak, proc_field(self.pid, "RssFile"))

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def torrent_ours(args, work, torrent, mask, downloads):
    server, display = own_display()
    root = tempfile.mkdtemp(prefix="scale-ours-", dir=work)
    driven = file_peak = None
    try:
        driven = Driven(args, root, PAGE, display, [("t.torrent", torrent)])
        file_peak = FilePeak(driven.pid)
        out = {}
        for phase, resume in (("download", "t.resume"), ("resume", "t.resume"), ("recheck", "")):
            if phase == "recheck":
                os.remove(os.path.join(driven.game, "t.resume"))
            result = driven.run("kv.torrent(%d, %s)" % (mask, json.dumps(resume)), args.timeout)
            value = result["value"]
            out[phase] = {"seconds": value["seconds"], "late": result["late"], "status": value["worst_status_ms"],
                          "alerts": value["alerts"], "steps": value["steps"]}
        out["peak_launcher"] = peak(driven.pid)
        out["peak_file"] = file_peak.end()
        out["peak_web"] = peak(driven.web)
        return out
    finally:
        if file_peak:
            file_peak.end()
        if driven:
            driven.close()
        server.kill()
        server.wait()
        downloads.append(root)


def torrent_bare(args, work, torrent, mask, kind, downloads):
    """`kind`: python (a session of the Python binding: the engine's default disk I/O), or a kind
    of bench_torrent_scale_bare (mmap, posix, wrap, client)."""
    root = tempfile.mkdtemp(prefix="scale-bare-", dir=work)
    try:
        with open(os.path.join(root, "t.torrent"), "wb") as f:
            f.write(torrent)
        if kind == "python":
            argv = [sys.executable, os.path.abspath(__file__), "bare-torrent", root, str(mask)]
        else:
            argv = [os.path.join(args.build, "bench", "bench_torrent_scale_bare"), root, str(mask), kind] + args.bare_set
        proc = subprocess.run(argv, capture_output=True, text=True, timeout=3600)
        if proc.returncode != 0:
            raise harness.Failure("bare session: " + proc.stderr[-2000:])
        return json.loads(proc.stdout.strip().splitlines()[-1])
    finally:
        downloads.append(root)


def bare_torrent_main(root, mask):
    """A bare session with the launcher's settings, its alerts popped every 50 ms."""
    import libtorrent as lt
    with open(os.path.join(root, "t.torrent"), "rb") as f:
        info = lt.torrent_info(lt.bdecode(f.read()))
    out = {}
    resume = None
    for phase in ("download", "resume", "recheck"):
        session = lt.session({
            "listen_interfaces": "0.0.0.0:0", "enable_dht": False, "enable_lsd": False,
            "enable_upnp": False, "enable_natpmp": False, "alert_mask": mask,
            "alert_queue_size": 4000000, "connections_limit": 200,
            "recv_socket_buffer_size": 1048576, "send_socket_buffer_size": 1048576})
        params = lt.read_resume_data(resume) if (phase == "resume" and resume) else lt.add_torrent_params()
        params.ti = info
        params.save_path = root
        started = time.monotonic()
        handle = session.add_torrent(params)
        alerts = 0
        while True:
            alerts += len(session.pop_alerts())
            status = handle.status()
            if status.is_seeding or status.state == lt.torrent_status.seeding:
                break
            time.sleep(0.05)
        seconds = time.monotonic() - started
        handle.save_resume_data(3)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            got = [a for a in session.pop_alerts() if isinstance(a, lt.save_resume_data_alert)]
            if got:
                resume = lt.write_resume_data_buf(got[0].params)
                break
            time.sleep(0.05)
        out[phase] = {"seconds": seconds, "alerts": alerts}
        del session
    out["peak"] = proc_field(os.getpid(), "VmHWM")
    print(json.dumps(out))


def round_ratios(ours, theirs):
    """Median and range of the per-round ratios ours/theirs (a slow spell touches both alike)."""
    each = [o / t for o, t in zip(ours, theirs) if t]
    return spread(each) + "×" if each else "-"


def report_torrent(count, mask, rows):
    bare = [side for side in rows if side not in ("ours", "before")]
    print("%d files, mask 0x%x, %d rounds:" % (count, mask, len(rows["ours"])))
    for phase in ("download", "resume", "recheck"):
        ours = [r[phase]["seconds"] for r in rows["ours"]]
        late = [r[phase]["late"] for r in rows["ours"]]
        status = [r[phase]["status"] for r in rows["ours"]]
        alerts = [r[phase]["alerts"] for r in rows["ours"]]
        print("  %-9s launcher %s s; timer late ≤ %s ms, get_status ≤ %s ms, %s alerts"
              % (phase, spread(ours), spread(late, "%.0f"), spread(status, "%.0f"), spread(alerts, "%.0f")))
        print("    launcher's steps, ms from the start: %s" % ", ".join(
            "%s %s" % (step, spread([r[phase]["steps"][step] for r in rows["ours"]], "%.0f"))
            for step in ("session_start", "options", "add_file")))
        if "before" in rows:
            theirs = [r[phase]["seconds"] for r in rows["before"]]
            print("    before       %s s; launcher/before per round %s" % (spread(theirs), round_ratios(ours, theirs)))
        for side in bare:
            theirs = [r[phase]["seconds"] for r in rows[side]]
            added = [r[phase]["from_add"] for r in rows[side] if "from_add" in r[phase]]
            print("    bare %-7s %s s (from the add %s s); launcher/bare per round %s"
                  % (side, spread(theirs), spread(added), round_ratios(ours, theirs)))
    print("  peak MiB: launcher %s (file-backed %s), web process %s"
          % (spread([r["peak_launcher"] for r in rows["ours"]], "%.0f"),
             spread([r["peak_file"] for r in rows["ours"]], "%.0f"),
             spread([r["peak_web"] for r in rows["ours"]], "%.0f")))
    if "before" in rows:
        print("    before       launcher %s (file-backed %s), web process %s"
              % (spread([r["peak_launcher"] for r in rows["before"]], "%.0f"),
                 spread([r["peak_file"] for r in rows["before"]], "%.0f"),
                 spread([r["peak_web"] for r in rows["before"]], "%.0f")))
    for side in bare:
        print("    bare %-7s %s (file-backed %s)" % (side, spread([r["peak"] for r in rows[side]], "%.0f"),
                                                   spread([r.get("peak_file", 0) for r in rows[side]], "%.0f")))
    sys.stdout.flush()


# --- patch ---

def make_archive(path, count, size):
    rng = random.Random(count)
    with zipfile.ZipFile(path, "w") as z:
        for i in range(count):
            info = zipfile.ZipInfo("p/d%03d/f%06d.bin.raw" % (i % 256, i), (2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, rng.randbytes(size))


def patch_section(args, work):
    print("\n== patch: archives of raw items (seconds) ==")
    engine = os.path.join(args.build, "bench", "bench_patch_archive")
    server, display = own_display()
    driven = None
    try:
        root = tempfile.mkdtemp(prefix="scale-patch-", dir=work)
        driven = Driven(args, root, PAGE, display)
        for count in args.items:
            archive = os.path.join(driven.game, "a%d.zip" % count)
            make_archive(archive, count, args.item_size)
            size = os.path.getsize(archive) / 1e6
            times = {k: [] for k in ("engine", "unzip", "page", "apply", "inflight")}
            late = {k: [] for k in ("page", "apply", "inflight")}
            memory = {"engine": 0.0, "unzip": 0.0}
            target = os.path.join(driven.game, "p")
            kinds = ["engine", "unzip", "page", "apply", "inflight"]
            for r in range(args.rounds):
                for kind in (kinds if r % 2 == 0 else kinds[::-1]):
                    shutil.rmtree(target, ignore_errors=True)
                    os.sync()
                    name = os.path.basename(archive)
                    if kind == "engine":
                        seconds, mib = timed([engine, archive], cwd=driven.game)
                        memory["engine"] = max(memory["engine"], mib)
                    elif kind == "unzip":
                        seconds, mib = timed(["unzip", "-o", "-q", archive, "-d", driven.game])
                        memory["unzip"] = max(memory["unzip"], mib)
                    else:
                        call = {"page": "kv.patchLikePage(%s)", "apply": "kv.patchApply(%s)",
                                "inflight": "kv.patchInFlight(%s, 64)"}[kind] % json.dumps(name)
                        result = driven.run(call, args.timeout)
                        seconds = result["ms"] / 1000.0
                        late[kind].append(result["late"])
                    times[kind].append(seconds)
            print("%d items of %d bytes (%.1f MB archive), %d rounds:" % (count, args.item_size, size, args.rounds))
            print("  engine alone     %s s (peak %.0f MiB)" % (spread(times["engine"]), memory["engine"]))
            print("  unzip -o         %s s (peak %.0f MiB); engine/unzip %s"
                  % (spread(times["unzip"]), memory["unzip"], ratio(times["engine"], times["unzip"])))
            for kind, label in (("page", "page's routine"), ("apply", "patch.apply"), ("inflight", "64 in flight")):
                print("  %-16s %s s; /engine %s, /unzip %s; timer late ≤ %s ms"
                      % (label, spread(times[kind]), ratio(times[kind], times["engine"]),
                         ratio(times[kind], times["unzip"]), spread(late[kind], "%.0f")))
            os.remove(archive)
        print("  peak MiB over all archives: launcher %.0f, web process %.0f" % (peak(driven.pid), peak(driven.web)),
              flush=True)
    finally:
        if driven:
            driven.close()
        server.kill()
        server.wait()


# --- find ---

def find_section(args, work):
    print("\n== file.find over one folder (seconds) ==")
    server, display = own_display()
    driven = None
    try:
        root = tempfile.mkdtemp(prefix="scale-find-", dir=work)
        driven = Driven(args, root, PAGE, display)
        for count in args.find_files:
            folder = os.path.join(driven.game, "f%d" % count)
            os.mkdir(folder)
            for i in range(count):
                open(os.path.join(folder, "file%06d.dat" % i), "w").close()
            ours, theirs = [], []
            for r in range(args.rounds):
                for side in (("ours", "find") if r % 2 == 0 else ("find", "ours")):
                    if side == "ours":
                        result = driven.run("kv.find(%s)" % json.dumps("f%d/*" % count), args.timeout)
                        if result["value"] < count:
                            raise harness.Failure("file.find listed %s of %d" % (result["value"], count))
                        ours.append(result["ms"] / 1000.0)
                    else:
                        theirs.append(timed(["find", folder, "-maxdepth", "1"])[0])
            print("%d files: file.find %s s, find %s s, ratio %s"
                  % (count, spread(ours, "%.3f"), spread(theirs, "%.3f"), ratio(ours, theirs)), flush=True)
            shutil.rmtree(folder)
    finally:
        if driven:
            driven.close()
        server.kill()
        server.wait()


# --- soaks ---

def bare_window(args, url, display):
    build = args.build
    argv = [os.path.join(build, "bench", "browser_bare"), "--ext-dir", os.path.join(build, "bench", "bare-webext"),
            "--url", url]
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", **harness.NO_SESSION)
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, web_process(proc.pid)


def print_watch(label, figures):
    print("  %-28s CPU %5.2f%% of a core; RSS %.0f → %.0f MiB, %+.1f MiB/h, peak %.0f MiB"
          % (label, figures["cpu_percent"], figures["rss_start"], figures["rss_end"], figures["growth_per_hour"],
             figures["peak"]), flush=True)


def idle_section(args, work):
    from plain_view import stage
    print("\n== idle: the launcher page shown (%d s after %d s), then hidden (%d s) ==" %
          (args.idle_seconds, args.warmup, args.hidden_seconds))
    staged = tempfile.mkdtemp(prefix="scale-page-", dir=work)
    stage(args.resources, os.path.join(args.build, "resources", "external_resources.txt"), staged)
    servers = [own_display(), own_display()]
    driven = bare = wm = None
    try:
        root = tempfile.mkdtemp(prefix="scale-idle-", dir=work)
        driven = Driven(args, root, LAUNCHER_PAGE, servers[0][1],
                        [("publisher.txt", b"http://127.0.0.1:%d/" % harness.closed_port())])
        bare, bare_web = bare_window(args, "file://" + os.path.join(staged, "launcher_page", "index.html"),
                                     servers[1][1])
        # As on a desktop: the pointer away from both windows (the slideshow pauses under it, and
        # the X server starts it at the screen's middle), and a window manager for the launcher,
        # whose close minimises where no tray is shown.
        for _, display in servers:
            with on_display(display):
                x11.Display().move(1279, 1023)
        with on_display(servers[0][1]):
            wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(args.warmup)
        watch = Watch([driven.pid, driven.web, bare.pid, bare_web], args.sample_every)
        time.sleep(args.idle_seconds)
        figures = watch.end()
        print("shown:")
        print_watch("launcher, web process", figures[driven.web])
        print_watch("launcher, its own process", figures[driven.pid])
        print_watch("bare window, web process", figures[bare_web])
        print_watch("bare window, its own process", figures[bare.pid])
        driven.js("document.getElementById('close').click()")
        time.sleep(2)
        hidden = driven.js("document.hidden")
        watch = Watch([driven.pid, driven.web], args.sample_every)
        time.sleep(args.hidden_seconds)
        figures = watch.end()
        print("hidden to the tray (document.hidden: %s):" % hidden)
        print_watch("launcher, web process", figures[driven.web])
        print_watch("launcher, its own process", figures[driven.pid])
    finally:
        if wm:
            wm.kill()
            wm.wait()
        stop_soak(driven, bare, servers)


def stalled_section(args, work):
    from flow_test import start_publisher, tell
    print("\n== stalled: the launcher page shown, its download without a source (%d s after %d s) ==" %
          (args.stalled_seconds, args.warmup))
    root = tempfile.mkdtemp(prefix="scale-stalled-", dir=work)
    publisher, address, _ = start_publisher(root, "--rate", "32")
    servers = [own_display()]
    driven = None
    try:
        driven = Driven(args, root, LAUNCHER_PAGE, servers[0][1], [("publisher.txt", address.encode())])

        def wait_phase(phase, timeout=60):
            deadline = time.monotonic() + timeout
            while driven.js("window.kelvor ? kelvor.snapshot().phase : ''") != phase:
                if time.monotonic() > deadline:
                    raise harness.Failure("the page did not reach %s" % phase)
                time.sleep(0.2)

        wait_phase("install")
        driven.js("document.getElementById('main').click()")
        wait_phase("downloading")
        tell(publisher, "seed off")
        with on_display(servers[0][1]):
            x11.Display().move(1279, 1023)  # off the window: the slideshow pauses under the pointer
        time.sleep(args.warmup)
        watch = Watch([driven.pid, driven.web], args.sample_every)
        time.sleep(args.stalled_seconds)
        figures = watch.end()
        print("page: %s" % driven.js("document.getElementById('status').textContent"))
        print_watch("launcher, web process", figures[driven.web])
        print_watch("launcher, its own process", figures[driven.pid])
    finally:
        publisher.stdin.close()
        publisher.wait(30)
        stop_soak(driven, None, servers)


def stop_soak(driven, bare, servers):
    """Ends what a soak started: the launcher it drives, the bare window and the page servers."""
    if driven:
        driven.close()
    if bare:
        bare.kill()
        bare.wait()
    for server, _ in servers:
        server.kill()
        server.wait()


def poll_section(args, work):
    import libtorrent as lt
    print("\n== poll: get_status every %d ms while seeding (%d s after %d s) ==" %
          (args.poll_ms, args.poll_seconds, args.warmup))
    folder = os.path.join(work, "poll-seed")
    game = os.path.join(folder, "game")
    if not os.path.isdir(game):
        make_files(game, 16, 65536, 7)
    files = lt.file_storage()
    lt.add_files(files, game)
    creator = lt.create_torrent(files, 0, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(creator, folder)
    torrent = lt.bencode(creator.generate())
    payload = []
    for base, _, names in os.walk(game):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                payload.append((os.path.relpath(path, folder), f.read()))
    servers = [own_display(), own_display()]
    driven = bare = None
    try:
        root = tempfile.mkdtemp(prefix="scale-poll-", dir=work)
        driven = Driven(args, root, PAGE, servers[0][1], [("t.torrent", torrent)] + payload)
        driven.js("""launcher.torrent.session_start(1, 0x59).then(function () {
                       return launcher.torrent.add_file('t.torrent', '');
                     }).then(function () {
                       setInterval(function () { launcher.torrent.get_status().then(function () { kv.calls++; }); }, %d);
                     })""" % args.poll_ms)
        bare, bare_web = bare_window(args, PAGE + "?poll=%d" % args.poll_ms, servers[1][1])
        time.sleep(args.warmup)
        calls0 = driven.js("kv.calls")
        watch = Watch([driven.pid, driven.web, bare.pid, bare_web], args.sample_every)
        time.sleep(args.poll_seconds)
        figures = watch.end()
        calls = driven.js("kv.calls") - calls0
        driven.js("launcher.torrent.get_status().then(function (s) { kv.state = s.state; })")
        time.sleep(1)
        print("launcher: %d calls (torrent %s):" % (calls, driven.js("kv.state")))
        print_watch("launcher, web process", figures[driven.web])
        print_watch("launcher, its own process", figures[driven.pid])
        per_call = (figures[driven.web]["rss_end"] - figures[driven.web]["rss_start"]) * 1024.0 / max(1, calls)
        print("  web process: %.2f KiB per call (end minus start)" % per_call)
        print("bare window, a call of the same shape as often:")
        print_watch("bare window, web process", figures[bare_web])
        print_watch("bare window, its own process", figures[bare.pid])
    finally:
        stop_soak(driven, bare, servers)


def sizes(text):
    return [int(x, 0) for x in text.split(",") if x]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "bare-torrent":
        bare_torrent_main(sys.argv[2], int(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--sections", default="torrent,patch,find,poll,idle,stalled")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=sizes, default=[1000, 10000, 50000], help="torrent sizes in files")
    parser.add_argument("--file-size", type=int, default=2048, help="mean size of a torrent's file")
    parser.add_argument("--masks", type=sizes, default=[0x59, 0x200059, 0x7fffffff])
    parser.add_argument("--bare", type=lambda t: [x for x in t.split(",") if x], default=["mmap", "posix"],
                        help="torrent references: mmap, posix (bare sessions on each disk I/O), wrap (the "
                             "launcher's disk I/O), client (the launcher's client without the page), python")
    parser.add_argument("--bare-set", action="append", default=[], metavar="NAME=VALUE",
                        help="an engine setting for the bare sessions (may be repeated)")
    parser.add_argument("--items", type=sizes, default=[1000, 10000, 65535], help="patch archive sizes in items")
    parser.add_argument("--item-size", type=int, default=4096, help="bytes per patch item")
    parser.add_argument("--find-files", type=sizes, default=[10000, 100000])
    parser.add_argument("--poll-ms", type=int, default=250)
    parser.add_argument("--poll-seconds", type=int, default=3600)
    parser.add_argument("--idle-seconds", type=int, default=3600)
    parser.add_argument("--hidden-seconds", type=int, default=600)
    parser.add_argument("--stalled-seconds", type=int, default=600)
    parser.add_argument("--warmup", type=int, default=60, help="seconds before a soak is measured")
    parser.add_argument("--sample-every", type=float, default=10.0, help="seconds between memory samples")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds one measured run may take")
    parser.add_argument("--launcher", help="the launcher to measure (default BUILD/kelvor-launcher)")
    parser.add_argument("--before", help="torrent: another launcher measured in the same rounds (with its "
                                         "webext folder beside it)")
    parser.add_argument("--resources", default=os.path.join(ROOT, "resources"),
                        help="where the bare window's copy of the launcher page comes from")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "kelvor-scale-bench"))
    args = parser.parse_args(sys.argv[1:])
    args.build = os.path.abspath(args.build)
    args.launcher = os.path.abspath(args.launcher or os.path.join(args.build, "kelvor-launcher"))
    args.before = args.before and os.path.abspath(args.before)
    os.makedirs(args.work, exist_ok=True)
    sections = {"torrent": torrent_section, "patch": patch_section, "find": find_section,
                "poll": poll_section, "idle": idle_section, "stalled": stalled_section}
    try:
        for name in args.sections.split(","):
            sections[name](args, args.work)
    except harness.Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
