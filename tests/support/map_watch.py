"""The moment a window is mapped on the X server, for the benchmarks that
time an app's launch to its first window on the screen. On the tests'
displays there is no window manager, so top-level windows are the root
window's children and their maps reach a watch of the root window."""

from __future__ import annotations

import ctypes
import select
import subprocess
import time

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY = 1 << 19


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapEvent), ("pad", ctypes.c_long * 24)]


class MapWatch:
    """Top-level windows as the X server maps them."""

    def __init__(self) -> None:
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                 ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display (run it under tests/support/with-display)")
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY)
        x.XFlush(self.display)
        self.fd = x.XConnectionNumber(self.display)

    def drain(self) -> None:
        """Forgets the maps so far."""
        event = _Event()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))

    def wait_for(self, title: str, timeout: float = 60.0,
                 process: subprocess.Popen | None = None) -> float:
        """The moment a window of that title was mapped; fails when none came
        within `timeout` or `process` ended first."""
        end = time.monotonic() + timeout
        event = _Event()
        while True:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, ctypes.byref(event))
                if event.type != MAP_NOTIFY:
                    continue
                name = ctypes.c_char_p()
                if self.x.XFetchName(self.display, event.map.window, ctypes.byref(name)):
                    matches = name.value == title.encode()
                    self.x.XFree(name)
                    if matches:
                        return time.monotonic()
            if process is not None and process.poll() is not None:
                raise SystemExit(f"{title!r} ended ({process.returncode}) before its window showed")
            remaining = end - time.monotonic()
            if remaining <= 0:
                raise SystemExit(f"no window {title!r} in time")
            select.select([self.fd], [], [], min(remaining, 0.5))
