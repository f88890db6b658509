"""Driving the apps' windows on the private X display of tests/support/with-display:
controls found over the accessibility bus (AT-SPI) by the names a user sees, pressed
through their actions; keys typed and windows closed through the X server, as a user
and a window manager would; and pictures of the screen.

Runs on Debian's /usr/bin/python3 (pyatspi lives there) and needs xdotool. A test
folder puts tests/support on sys.path and imports what it uses; its own app-specific
helpers stay in its own files.

Accessibility:
    pump(seconds)              lets the accessibility events queued for us arrive
    wait_until(condition)      polls until `condition` gives something true; that value
    application(name, pid)     an app on the bus, by its name and/or process id
    find(root, name, role)     a descendant by accessible name and/or role, waiting for it
    find_prefix(root, prefix)  a descendant whose name starts with `prefix`
    find_all(root, name, role) every such descendant, now
    press(node, action)        runs one of a control's actions ("Press", "Toggle")
    has_state, enabled, checked, showing, active
                               a control's states
    extents(node)              x, y, width, height on the screen
    PopupWatch                 notes popup menus as they show
The X display:
    window_ids(title, pid)     the mapped X windows with that title / of that process
    window_geometry(window)    x, y, width, height of an X window
    close_window(window)       what a window manager's close button does
    click_at(x, y)             a mouse click at a place on the screen, through XTEST
    type_keys(*keys, window=)  key combinations through XTEST, into `window` if given
    screenshot(name)           the screen as $QUENDRA_SCREENSHOTS/<name>.png, if set
"""

from __future__ import annotations

import ctypes
import os
import struct
import subprocess
import time
import zlib
from pathlib import Path

import pyatspi
from gi.repository import GLib

# --- Accessibility ---------------------------------------------------------------------


def pump(seconds: float = 0.0) -> None:
    """Lets the accessibility events queued for us arrive, for at least `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


# How long a test waits for something to show: a loaded machine may take minutes
# to start an app, and a wait ends as soon as its condition holds.
WAIT = 180.0


def wait_until(condition, timeout: float = WAIT, step: float = 0.05):
    """Polls `condition` (events arrive meanwhile) until it gives something true, and
    gives that value; at the end of `timeout` its last, false value. A look that meets
    an object going away counts as false: pyatspi's tree walk raises TypeError on a
    child that is gone (None), and RuntimeError or LookupError on a stale object. A
    wait that succeeds ends at once, so the default limits of these waits lie far
    beyond what a loaded machine takes."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except (RuntimeError, LookupError, TypeError):
            value = None
        if value or time.monotonic() > end:
            return value
        pump(step)


def application(name: str | None = None, pid: int | None = None, timeout: float = WAIT,
                process=None):
    """The application on the bus with that name (the app's name) and/or process
    id, once it is there; None when it did not come in time. When `process` (a Popen)
    ends meanwhile, the wait fails at once."""

    def look():
        assert process is None or process.poll() is None, \
            f"the app ended with status {process.returncode}"
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and (name is None or app.name == name) and \
                        (pid is None or app.get_process_id() == pid):
                    return app
            except Exception:  # an app leaving the bus; the others still count
                continue
        return None

    return wait_until(look, timeout, 0.1)


def find(root, name=None, role=None, timeout: float = WAIT, check=None):
    """A descendant by its accessible name (a control's visible text) and/or role name,
    that also satisfies `check` when given, waiting for it; None when none came in time
    (a timeout of 0 looks once)."""

    def matches(node):
        try:
            return (node is not None and (name is None or node.name == name)
                    and (role is None or node.getRoleName() == role)
                    and (check is None or check(node)))
        except Exception:  # a control going away; the walk goes on
            return False

    return wait_until(lambda: pyatspi.findDescendant(root, matches), timeout, 0.1)


def find_prefix(root, prefix: str, role: str = "label", timeout: float = WAIT):
    """A descendant of that role whose name starts with `prefix`, waiting for it."""
    return find(root, role=role, timeout=timeout, check=lambda node: node.name.startswith(prefix))


def find_all(root, name=None, role=None) -> list:
    """Every descendant with that name and/or role, as the tree is now."""
    return pyatspi.findAllDescendants(
        root, lambda node: node is not None and (name is None or node.name == name)
        and (role is None or node.getRoleName() == role))


def press(node, action: str = "Press") -> None:
    """Runs the control's action of that name ("Press" for buttons and menu items,
    "Toggle" for check boxes)."""
    assert node is not None, f"nothing to {action}"
    actions = node.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == action:
            actions.doAction(index)
            return
    raise AssertionError(f"{node.name!r} has no action {action!r}")


def has_state(node, state) -> bool:
    return node.getState().contains(state)


def enabled(node) -> bool:
    return has_state(node, pyatspi.STATE_SENSITIVE)


def checked(node) -> bool:
    return has_state(node, pyatspi.STATE_CHECKED)


def showing(node) -> bool:
    return has_state(node, pyatspi.STATE_SHOWING)


def active(node) -> bool:
    return has_state(node, pyatspi.STATE_ACTIVE)


def extents(node) -> tuple[int, int, int, int]:
    """x, y, width and height of a control on the screen."""
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


class PopupWatch:
    """Notes popup menus as they show (Qt lists them nowhere else); `popups` holds them,
    newest last, once pump or wait_until has let the events in. Call close when done."""

    def __init__(self) -> None:
        self.popups = []
        pyatspi.Registry.registerEventListener(self._event, "object:state-changed:showing")

    def _event(self, event) -> None:
        if event.detail1 and event.source.getRoleName() == "popup menu":
            self.popups.append(event.source)

    def close(self) -> None:
        pyatspi.Registry.deregisterEventListener(self._event, "object:state-changed:showing")


# --- The X display ---------------------------------------------------------------------

_x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class _Display:
    def __enter__(self):
        self.handle = _x11.XOpenDisplay(None)
        assert self.handle, "no X display"
        return self.handle

    def __exit__(self, *_):
        _x11.XCloseDisplay(self.handle)


def window_ids(title: str | None = None, pid: int | None = None) -> list[int]:
    """The mapped X windows titled exactly `title` and/or of process `pid`."""
    criteria = (["--pid", str(pid)] if pid is not None else []) + \
        (["--name", f"^{title}$"] if title is not None else [])
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible"] + criteria,
                           capture_output=True, text=True)
    return [int(line) for line in found.stdout.split()]


def window_geometry(window: int) -> tuple[int, int, int, int]:
    """x, y, width and height of an X window on the screen."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                           capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shown.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def close_window(window: int) -> None:
    """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
    with _Display() as display:
        event = _Event()
        event.message.type = 33  # ClientMessage
        event.message.window = window
        event.message.message_type = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        _x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(display)


def click_at(x: int, y: int) -> None:
    """A click of the first mouse button at a place on the screen, through XTEST, as a
    user's: it goes to whatever window is there."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True,
                   timeout=30)


def type_keys(*keys: str, window: int | None = None) -> None:
    """Types key combinations ("shift+ctrl+m", "Down", "Return") through XTEST, into
    `window` (given the focus first) or else whatever has the keyboard."""
    if window is not None:
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "--delay", "50", "--clearmodifiers", *keys], check=True,
                   timeout=30)


def screenshot(name: str) -> Path | None:
    """Saves the whole screen as <folder>/<name>.png when QUENDRA_SCREENSHOTS names a
    folder (made if missing), for a person to look at; the file, or None."""
    folder = os.environ.get("QUENDRA_SCREENSHOTS")
    if not folder:
        return None
    Path(folder).mkdir(parents=True, exist_ok=True)
    with _Display() as display:
        width, height = _x11.XDisplayWidth(display, 0), _x11.XDisplayHeight(display, 0)
        pointer = _x11.XGetImage(display, _x11.XDefaultRootWindow(display), 0, 0, width, height,
                                 0xFFFFFFFF, 2)  # ZPixmap
        assert pointer, "cannot read the screen"
        image = ctypes.cast(pointer, ctypes.POINTER(_Image)).contents
        assert image.bits_per_pixel == 32, image.bits_per_pixel
        raw = ctypes.string_at(image.data, image.bytes_per_line * height)
        stride = image.bytes_per_line
        image.destroy_image(pointer)
    rows = bytearray()
    for y in range(height):
        line = raw[y * stride:y * stride + width * 4]
        pixels = bytearray(width * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + pixels
    path = Path(folder) / f"{name}.png"

    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    path.write_bytes(b"\x89PNG\r\n\x1a\n"
                     + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
    return path
