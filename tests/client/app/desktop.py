"""Driving a Qt window on the private X display: finding controls over the
accessibility bus by their visible names, pressing them, keys through
XTEST, closing a window as a window manager would, and pictures of the
screen. Needs /usr/bin/python3 (pyatspi), xdotool and the display of
tests/support/with-display."""

from __future__ import annotations

import ctypes
import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "QuendraClient"


def pump(seconds: float = 0.0) -> None:
    """Lets the accessibility events queued for us arrive."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(condition, timeout: float = 60.0):
    """Polls until `condition` gives something true; that value, or None."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        pump(0.05)


def application(process, timeout: float = 60.0):
    """The app on the accessibility bus, once `process` has put it there."""

    def find_app():
        assert process.poll() is None, f"the app ended with status {process.returncode}"
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                return app
        return None

    app = wait_for(find_app, timeout)
    assert app is not None, f"{APP_NAME} is not on the accessibility bus"
    return app


def find(root, name=None, role=None, timeout: float = 10.0):
    """A descendant by its accessible name (the visible text) and role."""

    def matches(node):
        return (name is None or node.name == name) and (role is None or node.getRoleName() == role)

    return wait_for(lambda: pyatspi.findDescendant(root, matches), timeout)


def find_prefix(root, prefix: str, role: str = "label", timeout: float = 10.0):
    return wait_for(lambda: pyatspi.findDescendant(
        root, lambda node: node.getRoleName() == role and node.name.startswith(prefix)), timeout)


def has_state(node, state) -> bool:
    return node.getState().contains(state)


def enabled(node) -> bool:
    return has_state(node, pyatspi.STATE_SENSITIVE)


def showing(node) -> bool:
    return has_state(node, pyatspi.STATE_SHOWING)


def press(node, action: str = "Press") -> None:
    actions = node.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == action:
            actions.doAction(index)
            return
    raise AssertionError(f"{node.name!r} has no action {action!r}")


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


class PopupWatch:
    """Notes popup menus as they show (Qt lists them nowhere else)."""

    def __init__(self) -> None:
        self.popups = []
        pyatspi.Registry.registerEventListener(self._event, "object:state-changed:showing")

    def _event(self, event) -> None:
        if event.detail1 and event.source.getRoleName() == "popup menu":
            self.popups.append(event.source)

    def close(self) -> None:
        pyatspi.Registry.deregisterEventListener(self._event, "object:state-changed:showing")


def windows(title: str, visible_only: bool = True) -> list[str]:
    arguments = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else [])
    found = subprocess.run(arguments + ["--name", f"^{title}$"], capture_output=True, text=True)
    return found.stdout.split()


def key(window: str, keys: str) -> None:
    """Gives the window the focus and types `keys` through XTEST."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=30)
    subprocess.run(["xdotool", "key", keys], check=True, timeout=30)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window: str) -> None:
    """What a window manager's close button does: WM_DELETE_WINDOW."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    assert display, "no X display"
    event = _Event()
    event.message.type = 33  # ClientMessage
    event.message.window = int(window)
    event.message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.message.data[1] = 0  # CurrentTime
    x.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


def screenshot(name: str) -> None:
    """Saves the screen for a person to look at, when QUENDRA_SCREENSHOTS
    names a folder."""
    folder = os.environ.get("QUENDRA_SCREENSHOTS")
    if folder:
        subprocess.run([os.environ["QUENDRA_SCREEN_GRAB"], os.path.join(folder, name + ".png")],
                       check=True, timeout=60)
