"""Drives the real Quendra Server.app on the display that tests/support/with-display
gives: starts its program with folders of the test's own, finds its controls over the
accessibility bus by their visible names, closes its windows the way a window manager
does, and saves screenshots. Runs on Debian's /usr/bin/python3 (pyatspi lives there).

Environment: SERVER_APP_BUNDLE (the bundle to start), SCREENSHOTS (a folder, optional).
"""

from __future__ import annotations

import ctypes
import json
import os
import signal
import socket
import struct
import subprocess
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import pyatspi

IDENTIFIER = "com.fernwick.quendra.server"
PROGRAM = "QuendraServer"
SERVICES = 7
DASHBOARD = "Quendra Server"
CLIENTS = "Quendra Clients"
WORKSPACE = "Quendra Workspace"
STOPPING = "Stopping services and saving databases…"
# Generous: the sanitizer build on two shared cores starts Chromium slowly.
START_TIMEOUT = 60.0
SERVER_TIMEOUT = 120.0


def bundle() -> Path:
    return Path(os.environ["SERVER_APP_BUNDLE"])


def wait_until(condition, timeout: float = 30.0, step: float = 0.05) -> bool:
    end = time.monotonic() + timeout
    while True:
        try:
            if condition():
                return True
        except (RuntimeError, LookupError, TypeError):
            # An object that went away while it was being read (pyatspi's
            # tree walk meets a child that is gone as None).
            pass
        if time.monotonic() > end:
            return False
        time.sleep(step)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def process_alive(pid: int) -> bool:
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


# --- The app ---------------------------------------------------------------------------


@dataclass
class Folders:
    """Home, temporary, runtime and data folders of one test."""

    root: Path
    home: Path = field(init=False)
    tmp: Path = field(init=False)
    runtime: Path = field(init=False)
    data: Path = field(init=False)

    def __post_init__(self) -> None:
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        self.runtime = self.root / "runtime"
        self.data = self.root / "data"
        for folder in (self.home, self.tmp, self.runtime):
            folder.mkdir(mode=0o700, parents=True, exist_ok=True)

    def environment(self, **extra: str) -> dict[str, str]:
        env = dict(os.environ)
        env.update({
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            # Its own instance socket: tests never reach another test's app.
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "QUENDRA_MAC_DATA": str(self.data),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        env.update(extra)
        return env


class App:
    """One run of the app's program; its output goes to a log beside the folders."""

    def __init__(self, folders: Folders, program: Path | None = None, **environment: str):
        self.folders = folders
        self.program = program or bundle() / "Contents/MacOS" / PROGRAM
        self.log = folders.root / "app.log"
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([str(self.program)], env=folders.environment(
                **environment), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self._accessible = None

    @property
    def pid(self) -> int:
        return self.process.pid

    def accessible(self):
        """The app on the accessibility bus (found by its process id)."""
        if self._accessible is None:
            def found():
                for app in pyatspi.Registry.getDesktop(0):
                    if app is not None and app.get_process_id() == self.pid:
                        self._accessible = app
                        return True
                return False
            assert wait_until(found, START_TIMEOUT, 0.1), \
                f"the app is not on the accessibility bus\n{self.output()}"
        return self._accessible

    def window(self, title: str, timeout: float = START_TIMEOUT):
        """The window of that title while it is on screen."""
        found = []
        wait_until(lambda: found.append(self._window(title)) or found[-1], timeout, 0.1)
        assert found and found[-1] is not None, f"no window {title!r} on screen\n{self.output()}"
        return found[-1]

    def has_window(self, title: str) -> bool:
        return self._window(title) is not None

    def _window(self, title: str):
        for window in self.accessible():
            if window is not None and window.name == title and \
                    window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        return None

    def exited(self, timeout: float) -> bool:
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def output(self) -> str:
        try:
            return self.log.read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def stop(self) -> None:
        """Ends the app (and the server it started) if the test did not."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            if not self.exited(SERVER_TIMEOUT):
                self.process.kill()
                self.process.wait()


def start_server(app: App):
    """Start Server on the dashboard, until every service runs."""
    dashboard = app.window(DASHBOARD)
    press(find(dashboard, "Start Server", "push button"))
    assert wait_until(lambda: find(dashboard, "Stop Server", "push button", 0), 30), app.output()
    screenshot("server-app-dashboard-starting")
    assert wait_until(lambda: len(find_all(dashboard, "Running", "label")) == SERVICES,
                      SERVER_TIMEOUT, 0.2), app.output()
    return dashboard


def server_pid(data: Path) -> int:
    """The server process's id as it wrote it into status.json."""
    return json.loads((data / "status.json").read_text())["pid"]


# --- Accessibility ---------------------------------------------------------------------


def find(root, name=None, role=None, timeout: float = 30.0, showing: bool = False):
    """A descendant by accessible name (a control's visible text) and/or role."""
    def matches(accessible):
        return (accessible is not None
                and (name is None or accessible.name == name)
                and (role is None or accessible.getRoleName() == role)
                and (not showing or accessible.getState().contains(pyatspi.STATE_SHOWING)))
    result = []
    wait_until(lambda: result.append(pyatspi.findDescendant(root, matches)) or result[-1],
               timeout, 0.1)
    return result[-1] if result else None


def find_all(root, name=None, role=None):
    return pyatspi.findAllDescendants(
        root, lambda a: a is not None and (name is None or a.name == name)
        and (role is None or a.getRoleName() == role))


def press(accessible, action: str = "Press") -> None:
    actions = accessible.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == action:
            actions.doAction(index)
            return
    raise ValueError(f"{accessible.name!r} has no action {action!r}")


def enabled(accessible) -> bool:
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def checked(accessible) -> bool:
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def active(accessible) -> bool:
    return accessible.getState().contains(pyatspi.STATE_ACTIVE)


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


def window_ids(pid: int, title: str | None = None) -> list[int]:
    """The mapped X windows of the process (with that title)."""
    criteria = ["--name", f"^{title}$"] if title is not None else []
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)]
                           + criteria, capture_output=True, text=True)
    return [int(line) for line in found.stdout.split()]


def window_geometry(window: int) -> tuple[int, int, int, int]:
    """x, y, width and height of an X window on the screen."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                           capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shown.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def close_window(pid: int, title: str) -> None:
    """Asks the window to close as a window manager's close button does."""
    ids = window_ids(pid, title)
    assert ids, f"no window {title!r}"
    with _Display() as display:
        for window in ids:
            event = _Event()
            event.message.type = 33  # ClientMessage
            event.message.window = window
            event.message.message_type = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.message.format = 32
            event.message.data[0] = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            _x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(display)


def press_keys(pid: int, title: str, *keys: str) -> None:
    """Types key combinations into the window of that title."""
    ids = window_ids(pid, title)
    assert ids, f"no window {title!r}"
    subprocess.run(["xdotool", "windowfocus", "--sync", str(ids[0])], check=True)
    type_keys(*keys)


def type_keys(*keys: str) -> None:
    """Types key combinations into whatever has the keyboard."""
    subprocess.run(["xdotool", "key", "--delay", "50", "--clearmodifiers", *keys], check=True)


def screenshot(name: str) -> Path | None:
    """Saves the whole screen as SCREENSHOTS/<name>.png, when SCREENSHOTS is set."""
    folder = os.environ.get("SCREENSHOTS")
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
