"""The processes below a launcher, read from /proc, and their stacks when they hang."""
import os
import shutil
import subprocess

from .checks import Failure


def proc_status_kib(pid, key):
    """A value in kB from /proc/PID/status ("VmRSS", "VmHWM"), or None once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def resident_kib(pid):
    value = proc_status_kib(pid, "VmRSS")
    if value is None:
        raise Failure("no VmRSS for %d" % pid)
    return value


WEB_PROCESS = "WebKitWebProces"  # the engine's web process, as /proc's 15-character comm reads


def child_processes(parent, name_prefix):
    """The processes started by `parent` whose name begins with `name_prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as f:
                comm = f.read()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == parent and comm.startswith(name_prefix):
            found.append(int(entry))
    return found


def stacks_of(pid):
    """Every thread's stack of a running process, where gdb is installed: what a test prints when
    a process stops making progress."""
    if not shutil.which("gdb"):
        return "(no gdb to show the stacks of %d)" % pid
    try:
        return subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                              capture_output=True, text=True, errors="replace", timeout=60).stdout
    except subprocess.TimeoutExpired:
        return "(gdb did not answer for %d)" % pid


def web_process_of(launcher):
    """The engine's web process under a launcher."""
    found = child_processes(launcher.proc.pid, WEB_PROCESS)
    if not found:
        raise Failure("no web process")
    return found[0]
