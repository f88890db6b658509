#!/usr/bin/python3
"""app_launch_bench.py [ROUNDS]

The apps' launches side by side with a bare Qt program (launch_floor: a
Qt Widgets main window with a few labels and buttons and a tray icon): for
the floor, Quendra Client, Uninstall Quendra and the Quendra Server
dashboard, the time from the launch to the first window on the screen (its
map on the X server) and the resident memory and thread count 2 s later.
The programs take turns: each round launches every one once, each round in
another order, after one warm-up round that is not counted (ROUNDS: 8
unless given). Each program keeps one account (home, temporary, runtime and
XDG folders) for all its launches, so every launch after the first is an
ordinary one. Prints the medians and their ratios to the floor's.

Run from the repository folder after a `default` build, on a private
display with a tray:

    tests/support/with-display --tray /usr/bin/python3 tests/bench/app_launch_bench.py [ROUNDS]
"""

import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build/default"
APPS = BUILD / "apps"
SETTLE_SECONDS = 2.0
TIMEOUT = 60.0
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY = 1 << 19


@dataclass
class Program:
    name: str
    executable: Path
    title: str
    launches: list[float] = field(default_factory=list)
    resident: list[float] = field(default_factory=list)
    threads: list[int] = field(default_factory=list)


PROGRAMS = [
    Program("floor", BUILD / "tests/bench/launch_floor", "Launch Floor"),
    Program("Quendra Client", APPS / "Quendra Client.app/Contents/MacOS/QuendraClient",
            "Quendra Client"),
    Program("Uninstall Quendra", APPS / "Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller",
            "Uninstall Quendra"),
    Program("Quendra Server dashboard", APPS / "Quendra Server.app/Contents/MacOS/QuendraServer",
            "Quendra Server"),
]


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapEvent), ("pad", ctypes.c_long * 24)]


class MapWatch:
    """Top-level windows as the X server maps them (no window manager: they
    are the root window's children)."""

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
            raise SystemExit("app_launch_bench: no X display (run it under with-display --tray)")
        x.XSelectInput(self.display, x.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY)
        x.XFlush(self.display)
        self.fd = x.XConnectionNumber(self.display)

    def drain(self) -> None:
        event = _Event()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))

    def wait_for(self, title: str, process: subprocess.Popen) -> float:
        """The moment a window of that title was mapped."""
        end = time.monotonic() + TIMEOUT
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
            if process.poll() is not None:
                raise SystemExit(f"app_launch_bench: {title!r} ended ({process.returncode}) "
                                 "before its window showed")
            remaining = end - time.monotonic()
            if remaining <= 0:
                raise SystemExit(f"app_launch_bench: no window {title!r} in time")
            select.select([self.fd], [], [], min(remaining, 0.5))


def account(folder: Path) -> dict[str, str]:
    """An environment whose home, temporary, runtime and XDG folders are
    the program's own, so that each is the running instance of its app."""
    for name in ("home", "tmp", "runtime", "data", "config", "cache", "server-data"):
        (folder / name).mkdir(mode=0o700, parents=True, exist_ok=True)
    env = dict(os.environ)
    for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "QUENDRA_LAUNCH_FD",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        env.pop(variable, None)
    env.update(HOME=str(folder / "home"), TMPDIR=str(folder / "tmp"),
               XDG_RUNTIME_DIR=str(folder / "runtime"), XDG_DATA_HOME=str(folder / "data"),
               XDG_CONFIG_HOME=str(folder / "config"), XDG_CACHE_HOME=str(folder / "cache"),
               QUENDRA_MAC_DATA=str(folder / "server-data"))
    return env


def status(pid: int) -> tuple[float, int]:
    """Resident memory in MiB and the number of threads."""
    resident, threads = 0.0, 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            resident = int(line.split()[1]) / 1024
        elif line.startswith("Threads:"):
            threads = int(line.split()[1])
    return resident, threads


def launch(program: Program, env: dict[str, str], log: Path, watch: MapWatch,
           counted: bool) -> None:
    watch.drain()
    with open(log, "ab") as output:
        started = time.monotonic()
        process = subprocess.Popen([str(program.executable)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=output, start_new_session=True)
    try:
        shown = watch.wait_for(program.title, process)
        time.sleep(SETTLE_SECONDS)
        resident, threads = status(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if counted:
        program.launches.append((shown - started) * 1000)
        program.resident.append(resident)
        program.threads.append(threads)


def report(rounds: int) -> None:
    floor = PROGRAMS[0]
    floor_launch = statistics.median(floor.launches)
    floor_resident = statistics.median(floor.resident)
    print(f"{rounds} alternating rounds; launch to the first window mapped, memory "
          f"{SETTLE_SECONDS:.0f} s later (medians)")
    print(f"{'program':<26} {'launch':>9} {'ratio':>6} {'min-max':>13} {'RSS':>9} {'ratio':>6} "
          f"{'threads':>7}")
    for program in PROGRAMS:
        launch_ms = statistics.median(program.launches)
        resident = statistics.median(program.resident)
        spread = f"{min(program.launches):.0f}-{max(program.launches):.0f}"
        print(f"{program.name:<26} {launch_ms:6.0f} ms {launch_ms / floor_launch:5.2f}x "
              f"{spread:>13} {resident:5.1f} MiB {resident / floor_resident:5.2f}x "
              f"{statistics.median(program.threads):7.0f}")


def main(arguments: list[str]) -> int:
    rounds = int(arguments[0]) if arguments else 8
    for program in PROGRAMS:
        if not program.executable.exists():
            raise SystemExit(f"app_launch_bench: {program.executable} is missing "
                             "(build the default preset first)")
    watch = MapWatch()
    scratch = Path(tempfile.mkdtemp(prefix="qlb-", dir="/tmp"))
    try:
        envs = [account(scratch / f"program-{index}") for index in range(len(PROGRAMS))]
        for turn in range(rounds + 1):
            order = list(range(len(PROGRAMS)))
            shift = turn % len(order)
            for index in order[shift:] + order[:shift]:
                launch(PROGRAMS[index], envs[index], scratch / f"program-{index}.log", watch,
                       counted=turn > 0)
        report(rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
