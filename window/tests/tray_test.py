#!/usr/bin/env python3
"""The tray icon through the real launcher under Xvfb: on a desktop that shows StatusNotifierItems,
a private session bus (a dbus-daemon of the test's own) where the test plays the
StatusNotifierWatcher and the host that shows the item and its menu; and, with no session bus,
the XEmbed icon in a real notification area (trayer).

Usage: tray_test.py --launcher BUILD/kelvor-launcher --pages window/tests/pages [--xvfb] CASE
"""
import ctypes
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import harness  # noqa: E402
from harness import Launcher, expect, page_url  # noqa: E402
from harness.x11 import IS_VIEWABLE, Display, Window, WindowAttributes  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>
<property name='RegisteredStatusNotifierItems' type='as' access='read'/>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
<property name='ProtocolVersion' type='i' access='read'/>
<signal name='StatusNotifierHostRegistered'/>
<signal name='StatusNotifierHostUnregistered'/>
</interface></node>"""


class SessionBus:
    """A dbus-daemon of its own; `address` is what a client connects to."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        expect(self.address, "dbus-daemon gave no address")

    def connect(self):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Watcher:
    """The StatusNotifierWatcher, served from a GLib main loop in a thread of its own. It keeps
    every registration as (service, sender); `own()` and `disown()` take and give up its name."""

    def __init__(self, bus):
        self.registered = []
        self.host = True
        self.host_asked = 0  # reads of IsStatusNotifierHostRegistered
        self.cond = threading.Condition()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.name_id = 0
        ready = threading.Event()

        def run():
            self.context.push_thread_default()
            self.connection = bus.connect()
            info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.connection.register_object("/StatusNotifierWatcher", info, self._method,
                                            self._property, None)
            ready.set()
            self.loop.run()

        threading.Thread(target=run, daemon=True).start()
        expect(ready.wait(10), "the watcher did not start")

    def _method(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            with self.cond:
                self.registered.append((parameters.unpack()[0], sender))
                self.cond.notify_all()
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for service, _ in self.registered])
        if name == "IsStatusNotifierHostRegistered":
            with self.cond:
                self.host_asked += 1
                self.cond.notify_all()
            return GLib.Variant("b", self.host)
        return GLib.Variant("i", 0)

    def _in_loop(self, fn):
        done = threading.Event()

        def call():
            fn()
            done.set()
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        expect(done.wait(10), "the watcher's loop did not answer")

    def own(self):
        acquired = threading.Event()

        def take():
            self.name_id = Gio.bus_own_name_on_connection(
                self.connection, WATCHER, Gio.BusNameOwnerFlags.NONE,
                lambda *a: acquired.set(), None)

        self._in_loop(take)
        expect(acquired.wait(10), "the watcher did not get its name")

    def disown(self):
        self._in_loop(lambda: Gio.bus_unown_name(self.name_id))

    def set_host(self, present):
        """A host (the panel that shows items) registers or goes, as the watcher announces it;
        returns once the item has asked the watcher again (or a few seconds have passed)."""
        with self.cond:
            asked = self.host_asked

        def announce():
            self.host = present
            self.connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                                        "StatusNotifierHost%sregistered" % ("R" if present else "Unr"), None)
        self._in_loop(announce)
        with self.cond:
            self.cond.wait_for(lambda: self.host_asked > asked, 3)
        time.sleep(0.2)  # the answer on its way to the item

    def wait_registrations(self, count, timeout):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.registered) >= count, timeout):
                raise harness.Failure("registrations: %s" % self.registered)
            return self.registered[count - 1]

    def stop(self):
        self.loop.quit()


class Item:
    """The launcher's item, as a host reaches it."""

    def __init__(self, connection, service):
        self.connection = connection
        self.service = service

    def call(self, path, interface, method, signature, args, reply=None):
        result = self.connection.call_sync(self.service, path, interface, method,
                                           GLib.Variant(signature, args),
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result is not None else None

    def property(self, name):
        return self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                         (ITEM, name), "(v)")[0]

    def menu(self):
        """[(id, label)] of the menu's top level; a separator's label is "-"."""
        _, (_, _, children) = self.call(self.property("Menu"), MENU, "GetLayout", "(iias)",
                                        (0, -1, []), "(u(ia{sv}av))")
        return [(child[0], "-" if child[1].get("type") == "separator" else child[1].get("label"))
                for child in children]

    def has_owner(self):
        return self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner",
                                         GLib.Variant("(s)", (self.service,)),
                                         GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000,
                                         None).unpack()[0]


def until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise harness.Failure("timed out waiting for " + what)
        time.sleep(0.05)


def case_status_notifier_item(ctx):
    bus = SessionBus()
    watcher = Watcher(bus)
    launcher = None
    try:
        watcher.own()
        home = ctx.home()
        url = page_url(ctx.pages, "tray.html")
        launcher = Launcher(home, ["--url=" + url], env=home.env({"DBUS_SESSION_BUS_ADDRESS": bus.address}))
        launcher.wait_line(r"KV-NOTE ready", 30)
        service, _ = watcher.wait_registrations(1, 20)
        expect(service.startswith("org.kde.StatusNotifierItem-"), "registered %r" % service)
        item = Item(bus.connect(), service)

        # The item as a host reads it: its id, the icon as a 64x64 ARGB picture, the menu.
        expect(item.property("Id") == "example.kelvor_pellion.Launcher", "Id %r" % item.property("Id"))
        pixmaps = item.property("IconPixmap")
        expect(len(pixmaps) == 1 and pixmaps[0][:2] == (64, 64) and len(pixmaps[0][2]) == 64 * 64 * 4,
               "IconPixmap %s" % [p[:2] for p in pixmaps])
        expected = ["Open", "-", "Play__now", "Hide", "Quit"]
        labels = []
        deadline = time.monotonic() + 10
        while labels != expected and time.monotonic() < deadline:
            labels = [label for _, label in item.menu()]
            time.sleep(0.1)
        expect(labels == expected, "menu labels %s" % labels)
        ids = dict((label, ident) for ident, label in item.menu())

        def choose(label, index):
            """A click on a menu entry reaches the page with the entry's index, separators
            counted."""
            mark = len(launcher.lines)
            item.call(item.property("Menu"), MENU, "Event", "(isvu)",
                      (ids[label], "clicked", GLib.Variant("s", ""), 0))
            launcher.wait_line(r"KV-NOTE menu %d$" % index, 10, mark)

        # Hidden to the tray as the launcher page does it; a left click (Activate) brings it back.
        screen = Display()
        shown = lambda: "tray" in screen.top_level_windows()  # noqa: E731
        choose("Hide", 3)
        until(lambda: not shown(), 10, "the window to hide")
        item.call("/StatusNotifierItem", ITEM, "Activate", "(ii)", (10, 10))
        until(shown, 10, "the window to come back")
        choose("Play__now", 2)

        # The desktop's tray goes away while the window hides in it: the window comes back
        # (minimised, which without a window manager leaves it on the screen).
        choose("Hide", 3)
        until(lambda: not shown(), 10, "the window to hide")
        watcher.disown()
        until(shown, 10, "the window to come back without a tray")
        # A new watcher gets the item again.
        watcher.own()
        again, _ = watcher.wait_registrations(2, 10)
        expect(again == service, "registered again as %r" % again)

        # The panel goes while its watcher stays (as when a desktop's panel restarts): nothing
        # shows the item, so the window does not hide in it, and hides again once a panel is back.
        watcher.set_host(False)
        choose("Hide", 3)
        time.sleep(1)
        expect(shown(), "the window hid in a tray that no panel shows")
        watcher.set_host(True)
        choose("Hide", 3)
        until(lambda: not shown(), 10, "the window to hide")
        watcher.set_host(False)
        until(shown, 10, "the window to come back when the panel went")

        # delete_notify_icon withdraws the item: its name leaves the bus before the launcher ends.
        choose("Quit", 4)
        launcher.wait_line(r"KV-NOTE deleted", 10)
        until(lambda: not item.has_owner(), 2.5, "the item to leave the bus")
        expect(launcher.proc.poll() is None, "the launcher ended before the check")
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        if launcher:
            launcher.kill()
        watcher.stop()
        bus.stop()


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


def embedded_icon(screen, wm_class):
    """The centre, in screen coordinates, of a viewable window of class `wm_class` that is not
    a top-level window (an icon embedded in a tray), or None."""
    x = screen.x
    x.XGetClassHint.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XClassHint)]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(Window)]

    def children(window):
        root, parent = Window(), Window()
        listed = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not x.XQueryTree(screen.display, window, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(listed), ctypes.byref(count)):
            return []
        found = [listed[i] for i in range(count.value)]
        if listed:
            x.XFree(listed)
        return found

    stack = [(child, 1) for child in children(screen.root)]
    while stack:
        window, depth = stack.pop()
        attributes = WindowAttributes()
        if (not x.XGetWindowAttributes(screen.display, window, ctypes.byref(attributes))
                or attributes.map_state != IS_VIEWABLE):
            continue
        hint = XClassHint()
        if depth > 1 and x.XGetClassHint(screen.display, window, ctypes.byref(hint)):
            if hint.res_class == wm_class.encode():
                ax, ay, child = ctypes.c_int(), ctypes.c_int(), Window()
                x.XTranslateCoordinates(screen.display, window, screen.root, 0, 0,
                                        ctypes.byref(ax), ctypes.byref(ay), ctypes.byref(child))
                return ax.value + attributes.width // 2, ay.value + attributes.height // 2
        stack.extend((child, depth + 1) for child in children(window))
    return None


def case_xembed_fallback(ctx):
    """No session bus: the icon is an XEmbed one; in a tray it hides the window, and a left
    click on it brings the window back."""
    screen = Display()
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "32"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    launcher = None
    try:
        home = ctx.home()
        launcher = Launcher(home, ["--url=" + page_url(ctx.pages, "tray.html")])
        launcher.wait_line(r"KV-NOTE ready", 30)
        icon = []
        until(lambda: icon.append(embedded_icon(screen, "example.kelvor_pellion.Launcher"))
              or icon[-1] is not None, 15, "the icon in the tray")
        shown = lambda: "tray" in screen.top_level_windows()  # noqa: E731
        # A quick-run request makes the page hide to the tray (tray.html).
        home.wait_listening()
        harness.second_start(home, ["--quick-run"])
        until(lambda: not shown(), 10, "the window to hide")
        screen.move(*icon[-1])
        screen.button(True)
        screen.button(False)
        until(shown, 10, "the window to come back")
        harness.second_start(home, ["--quick-run"])  # the second one closes
        code = launcher.wait_exit(20)
        expect(code == 0, "exit code %s" % code)
    finally:
        if launcher:
            launcher.kill()
        tray.terminate()
        tray.wait(10)


if __name__ == "__main__":
    sys.exit(harness.main(harness.cases_of(globals())))
