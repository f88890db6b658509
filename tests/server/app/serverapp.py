"""Drives the real Quendra Server.app on the display that tests/support/with-display
gives: starts its program with folders of the test's own, and finds its windows and
controls over the accessibility bus (tests/support/atspi_desktop.py, which the importer
puts on sys.path). Runs on Debian's /usr/bin/python3 (pyatspi lives there).

Environment: SERVER_APP_BUNDLE (the bundle to start), QUENDRA_SCREENSHOTS (a folder,
optional).
"""

from __future__ import annotations

import json
import os
import signal
import socket
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from atspi_desktop import (application, close_window, find, find_all, press, screenshot, showing,
                           type_keys, wait_until, window_ids)

IDENTIFIER = "com.fernwick.quendra.server"
PROGRAM = "QuendraServer"
# The program of the Workspace window, which the app starts beside its own, and
# Chromium's, which that program starts in turn.
WORKSPACE_PROGRAM = "QuendraWorkspace"
WEB_ENGINE_PROGRAM = "QtWebEngineProcess"
SERVICES = 7
DASHBOARD = "Quendra Server"
CLIENTS = "Quendra Clients"
WORKSPACE = "Quendra Workspace"
STOPPING = "Stopping services and saving databases…"
# Generous: the sanitizer build on a loaded machine starts Chromium slowly.
START_TIMEOUT = 180.0
SERVER_TIMEOUT = 300.0


def bundle() -> Path:
    return Path(os.environ["SERVER_APP_BUNDLE"])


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


def descendants(pid: int) -> list[int]:
    """Every process below `pid`, children first."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(0), []):
            found.append(child)
            queue.append(child)
    return found


def program_name(pid: int) -> str | None:
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def web_processes(app: int) -> list[int]:
    """The Workspace programs and Chromium processes below the app that still run."""
    return [pid for pid in descendants(app) if process_alive(pid)
            and program_name(pid) in (WORKSPACE_PROGRAM, WEB_ENGINE_PROGRAM)]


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
            self._accessible = application(pid=self.pid, timeout=START_TIMEOUT)
            assert self._accessible is not None, \
                f"the app is not on the accessibility bus\n{self.output()}"
        return self._accessible

    def pids(self) -> list[int]:
        """The app's own process and its Workspace program's, which shows the Workspace
        window as an application of its own on the accessibility bus."""
        return [self.pid] + [pid for pid in descendants(self.pid)
                             if program_name(pid) == WORKSPACE_PROGRAM and process_alive(pid)]

    def applications(self) -> list:
        found = [self.accessible()]
        for pid in self.pids()[1:]:
            workspace = application(pid=pid, timeout=0)
            if workspace is not None:
                found.append(workspace)
        return found

    def window(self, title: str, timeout: float = START_TIMEOUT):
        """The window of that title while it is on screen."""
        found = wait_until(lambda: self._window(title), timeout, 0.1)
        assert found is not None, f"no window {title!r} on screen\n{self.output()}"
        return found

    def has_window(self, title: str) -> bool:
        return self._window(title) is not None

    def _window(self, title: str):
        for app in self.applications():
            for window in app:
                if window is not None and window.name == title and showing(window):
                    return window
        return None

    def window_ids(self, title: str) -> list[int]:
        return [window for pid in self.pids() for window in window_ids(title, pid)]

    def wm_class(self, title: str) -> str:
        """The WM class (instance and class, as xprop quotes them) of the window of
        that title."""
        ids = self.window_ids(title)
        assert ids, f"no window {title!r}"
        return subprocess.run(["xprop", "-id", str(ids[0]), "WM_CLASS"], capture_output=True,
                              text=True, check=True).stdout.split("=", 1)[1].strip()

    def close_window(self, title: str) -> None:
        """Asks the window of that title to close, as a window manager's close button
        does."""
        ids = self.window_ids(title)
        assert ids, f"no window {title!r}"
        for window in ids:
            close_window(window)

    def press_keys(self, title: str, *keys: str) -> None:
        """Types key combinations into the window of that title."""
        ids = self.window_ids(title)
        assert ids, f"no window {title!r}"
        type_keys(*keys, window=ids[0])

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
    assert wait_until(lambda: find(dashboard, "Stop Server", "push button", 0), 120), app.output()
    screenshot("server-app-dashboard-starting")
    assert wait_until(lambda: len(find_all(dashboard, "Running", "label")) == SERVICES,
                      SERVER_TIMEOUT, 0.2), app.output()
    return dashboard


def server_pid(data: Path) -> int:
    """The server process's id as it wrote it into status.json."""
    return json.loads((data / "status.json").read_text())["pid"]


