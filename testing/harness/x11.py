"""The X server of a browser test, through libX11 and the XTEST extension: pixels of the screen,
the pointer and keyboard as a user's, and the top-level windows shown."""
import ctypes

Window = ctypes.c_ulong


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


# An X error (a window gone between two requests) is no reason to end the test: ignored.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)

IS_VIEWABLE = 2
ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


class Display:
    def __init__(self):
        x = self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                                 ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(WindowAttributes)]
        x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XMapWindow.argtypes = [ctypes.c_void_p, Window]
        x.XUnmapWindow.argtypes = [ctypes.c_void_p, Window]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")
        self.root = x.XDefaultRootWindow(self.display)

    def pixel(self, px, py):
        """The colour at (px, py) as 0xRRGGBB."""
        image = self.x.XGetImage(self.display, self.root, px, py, 1, 1, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        value = self.x.XGetPixel(image, 0, 0) & 0xFFFFFF
        self.x.XDestroyImage(image)
        return value

    def move(self, px, py):
        self.xtst.XTestFakeMotionEvent(self.display, -1, px, py, 0)
        self.x.XFlush(self.display)

    def button(self, down, number=1):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        self.x.XFlush(self.display)

    def keys(self, *names):
        """Presses the keys named (keysym names such as "Control_L", "F12") in order, then
        releases them in reverse order: a chord, or one key."""
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)

    def top_level_windows(self):
        """Names of the viewable top-level windows that are not menus or tooltips (no window
        manager runs, so they are the root's children)."""
        return [name for name, _ in self._top_level()]

    def top_level_window(self, name):
        """The viewable top-level window of that name, or None."""
        return next((window for shown, window in self._top_level() if shown == name), None)

    def set_mapped(self, window, mapped):
        """Maps or unmaps a top-level window as another client may (with no window manager,
        the window's own toolkit sees its window shown or hidden)."""
        (self.x.XMapWindow if mapped else self.x.XUnmapWindow)(self.display, window)
        self.x.XFlush(self.display)

    def _top_level(self):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            attributes = WindowAttributes()
            if (not self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes))
                    or attributes.map_state != IS_VIEWABLE or attributes.override_redirect):
                continue
            name = ctypes.c_char_p()
            self.x.XFetchName(self.display, children[i], ctypes.byref(name))
            found.append((name.value.decode("utf-8", "replace") if name.value else "", children[i]))
            if name.value:
                self.x.XFree(name)
        if children:
            self.x.XFree(children)
        return found


CLIENT_MESSAGE = 33
PROPERTY_CHANGE_MASK = 1 << 22


class StartupMessages:
    """The desktop's startup notification messages ("new: ID=…", "remove: ID=…") broadcast on
    the X server from now on, as a desktop's launcher feedback hears them: each one a run of
    client messages to the root window, 20 bytes at a time, up to a NUL."""

    def __init__(self):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = Window
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")
        self.begin = x.XInternAtom(self.display, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = x.XInternAtom(self.display, b"_NET_STARTUP_INFO", 0)
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), PROPERTY_CHANGE_MASK)
        x.XFlush(self.display)
        self.partial = None
        self.messages = []

    def poll(self):
        """Every complete message heard so far."""
        event = ctypes.create_string_buffer(192)  # an XEvent
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, event)
            raw = event.raw
            if int.from_bytes(raw[0:4], "little") != CLIENT_MESSAGE:
                continue
            kind = int.from_bytes(raw[40:48], "little")  # XClientMessageEvent.message_type
            data = raw[56:76]
            if kind == self.begin:
                self.partial = b""
            elif kind != self.more or self.partial is None:
                continue
            self.partial += data
            if b"\0" in self.partial:
                self.messages.append(self.partial.split(b"\0", 1)[0].decode("utf-8", "replace"))
                self.partial = None
        return list(self.messages)
