"""The private desktop the trial runs in.

A home folder (the private sshd's, so its .ssh/authorized_keys is the file
sshd reads), a temporary folder and XDG folders of its own, an X display
(Xvfb) with a tray (trayer), a session bus with a Secret Service
(gnome-keyring, unlocked with a throw-away password) and the accessibility
bus that the bus starts on demand, and an sshd on 127.0.0.1. Every process
the trial starts carries QUENDRA_TRIAL_ROOT in its environment, or runs a
program from the trial's folder, so the trial can find all of them again;
`stop` ends them all.
"""

from __future__ import annotations

import contextlib
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from isolation import die_with_parent

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(SOURCE / "tests" / "support" / "sshd"))

from sshd_server import SshServer  # noqa: E402

MARKER = "QUENDRA_TRIAL_ROOT"
# Carried by the desktop's own programs (and what the session bus starts on
# demand), never by what the trial starts as a user would.
DESKTOP_MARKER = "QUENDRA_TRIAL_DESKTOP"
_FOLDER_PREFIX = "qtrial-"
_OWNER_LOCK = "owner.lock"
# A folder younger than this may still be taking its lock.
_ABANDONED_AGE = 60.0
SCREEN = "1600x1000x24"
# What the trial passes on from the environment it was started in.
_KEPT = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM")


class WorldError(RuntimeError):
    """A piece of the private desktop would not start."""


def wait_until(condition, timeout: float, interval: float = 0.05):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


class Process:
    """One entry of the process table, read once."""

    def __init__(self, pid: int, parent: int, state: str, exe: str, environ: bytes,
                 cmdline: list[str]):
        self.pid = pid
        self.parent = parent
        self.state = state
        self.exe = exe
        self.environ = environ
        self.cmdline = cmdline

    def __repr__(self) -> str:
        return f"{self.pid} {' '.join(self.cmdline) or self.exe}"


def process_table() -> list[Process]:
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        base = f"/proc/{entry}"
        try:
            with open(f"{base}/stat", "rb") as f:
                stat = f.read()
            fields = stat[stat.rindex(b")") + 2:].split()
            try:
                exe = os.readlink(f"{base}/exe")
            except OSError:
                exe = ""
            try:
                with open(f"{base}/environ", "rb") as f:
                    environ = f.read()
                with open(f"{base}/cmdline", "rb") as f:
                    cmdline = [part.decode(errors="replace")
                               for part in f.read().split(b"\0") if part]
            except OSError:
                environ, cmdline = b"", []
        except (OSError, ValueError):
            continue
        table.append(Process(int(entry), int(fields[1]), fields[0].decode(), exe, environ, cmdline))
    return table


class World:
    def __init__(self, isolated: bool, outer_tmp: str | None = None):
        self.isolated = isolated
        self.root: Path | None = None
        self.env: dict[str, str] = {}
        self.sshd: SshServer | None = None
        self.display = ""
        self._outer_tmp = Path(outer_tmp or tempfile.gettempdir())
        self._owner_lock: int | None = None
        self._infrastructure: list[subprocess.Popen] = []
        self._started: list[subprocess.Popen] = []
        self._names: dict[int, str] = {}
        self._spawn_lock = threading.Lock()
        self._reaping = threading.Event()
        self._reaper: threading.Thread | None = None

    # --- folders ------------------------------------------------------------------

    @property
    def home(self) -> Path:
        return self.sshd.home

    @property
    def tmp(self) -> Path:
        return self.root / "tmp"

    @property
    def logs(self) -> Path:
        return self.root / "logs"

    @property
    def data_home(self) -> Path:
        return self.home / ".local/share"

    def in_trash(self, original: Path) -> bool:
        """Whether the item that was at `original` lies in the Trash (by the
        Trash's own record of where each item came from)."""
        trash = self.data_home / "Trash"
        for info in trash.glob("info/*.trashinfo"):
            for line in info.read_text().splitlines():
                if (line.startswith("Path=") and urllib.parse.unquote(line[5:]) == str(original)
                        and (trash / "files" / info.name[:-len(".trashinfo")]).exists()):
                    return True
        return False

    def secret_accounts(self, service: str) -> list[str]:
        """The accounts of the Secret Service's items of `service`."""
        def send(*arguments: str) -> str:
            return subprocess.run(["dbus-send", "--session", "--print-reply",
                                   "--dest=org.freedesktop.secrets", *arguments], env=self.env,
                                  capture_output=True, text=True, check=True).stdout
        found = send("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                     f"dict:string:string:service,{service}")
        accounts = []
        for item in re.findall(r'object path "([^"]+)"', found):
            attributes = send(item, "org.freedesktop.DBus.Properties.Get",
                              "string:org.freedesktop.Secret.Item", "string:Attributes")
            pairs = re.findall(r'string "([^"]*)"\s*string "([^"]*)"', attributes)
            accounts += [value for key, value in pairs if key == "account"]
        return sorted(accounts)

    # --- start --------------------------------------------------------------------

    def start(self) -> "World":
        _remove_abandoned_folders(self._outer_tmp)
        self.root = Path(tempfile.mkdtemp(prefix=_FOLDER_PREFIX, dir=self._outer_tmp))
        self._owner_lock = os.open(self.root / _OWNER_LOCK,
                                   os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self._owner_lock, fcntl.LOCK_EX)
        for name in ("tmp", "run", "logs", "browser"):
            (self.root / name).mkdir(mode=0o700)
        self._reaper = threading.Thread(target=self._reap_orphans, daemon=True)
        self._reaper.start()

        self.sshd = SshServer(self.root).start()
        for folder in (".local/share", ".config", ".cache"):
            (self.home / folder).mkdir(mode=0o700, parents=True, exist_ok=True)
        self.env = {name: os.environ[name] for name in _KEPT if name in os.environ}
        if "ASAN_OPTIONS" in self.env:
            # libxkbcommon-x11 hands strndup atom names without a final NUL.
            self.env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.env.update({
            MARKER: str(self.root),
            "LANG": "C.UTF-8",
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "XDG_RUNTIME_DIR": str(self.root / "run"),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            # Downloads pin the private sshd's host key.
            "QUENDRA_SSH_HOST_KEY_FILE": str(self.sshd.host_key_file),
        })
        self._start_display()
        self._start_bus()
        self._start_keyring()
        self._start_tray()
        return self

    def _start_display(self) -> None:
        # Xvfb takes a lock file whose owner pid it cannot see across
        # process namespaces as stale; so the number is one that no X
        # server on the machine uses, and Xvfb only checks that one.
        for number in _unused_displays():
            read, write = os.pipe2(os.O_CLOEXEC)
            try:
                process = self._spawn_infrastructure(
                    ["Xvfb", f":{number}", "-displayfd", str(write), "-screen", "0", SCREEN,
                     "-nolisten", "tcp", "-noreset"], "xvfb", pass_fds=(write,))
            finally:
                os.close(write)
            with os.fdopen(read) as answer:
                ready = answer.readline().strip()
            if ready == str(number):
                self.display = f":{number}"
                self.env["DISPLAY"] = self.display
                return
            process.wait()
        raise WorldError(f"Xvfb did not start; see {self.logs}/xvfb.log")

    def _start_bus(self) -> None:
        read, write = os.pipe2(os.O_CLOEXEC)
        address = f"unix:path={self.root / 'run/bus'}"
        try:
            process = self._spawn_infrastructure(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}",
                 f"--print-address={write}"], "dbus", pass_fds=(write,))
        finally:
            os.close(write)
        with os.fdopen(read) as answer:
            printed = answer.readline().strip()
        if not printed:
            raise WorldError(f"the session bus did not start (status {process.poll()})")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = printed

    def _start_keyring(self) -> None:
        # --unlock reads the password from standard input and makes the login
        # collection with it, which becomes the default collection.
        process = self._spawn_infrastructure(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            "keyring", stdin=subprocess.PIPE)
        process.stdin.write(f"throw-away-{os.getpid()}-{time.time_ns()}".encode())
        process.stdin.close()
        served = wait_until(
            lambda: self.bus_has("org.freedesktop.secrets") or process.poll() is not None, 30)
        if not served or process.poll() is not None:
            raise WorldError(f"the Secret Service did not start; see {self.logs}/keyring.log")

    def _start_tray(self) -> None:
        process = self._spawn_infrastructure(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
             "24", "--transparent", "false"], "trayer")
        owned = wait_until(lambda: self._tray_owned() or process.poll() is not None, 30)
        if not owned or process.poll() is not None:
            raise WorldError(f"the tray did not start; see {self.logs}/trayer.log")

    def _tray_owned(self) -> bool:
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            return False
        try:
            selection = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
            return bool(x11.XGetSelectionOwner(display, selection))
        finally:
            x11.XCloseDisplay(display)

    def bus_has(self, name: str) -> bool:
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env, capture_output=True, text=True)
        return "boolean true" in answer.stdout

    # --- processes ----------------------------------------------------------------

    def _spawn_infrastructure(self, argv, name, **options) -> subprocess.Popen:
        process = self.spawn(argv, name, env={DESKTOP_MARKER: "1"}, dies_with_trial=True,
                             **options)
        self._infrastructure.append(process)
        return process

    def spawn(self, argv, name, env=None, dies_with_trial=False, **options) -> subprocess.Popen:
        """Starts a program with the trial's environment (plus `env`), its
        output in logs/<name>.log."""
        environment = dict(self.env, **(env or {}))
        with open(self.logs / f"{name}.log", "ab") as log:
            options.setdefault("stdin", subprocess.DEVNULL)
            # Where a program started from the desktop begins.
            options.setdefault("cwd", self.home)
            options.setdefault("stdout", log)
            options.setdefault("stderr", log)
            with self._spawn_lock:
                process = subprocess.Popen(
                    [str(part) for part in argv], env=environment,
                    preexec_fn=die_with_parent if dies_with_trial else None, **options)
                self._started.append(process)
                self._names[process.pid] = name
        return process

    def describe(self) -> list[str]:
        """What became of each program the trial started, and what of the
        trial still runs: for a person reading a failure."""
        lines = []
        for process in self._started:
            status = process.poll()
            ended = "runs" if status is None else (
                f"ended by signal {-status}" if status < 0 else f"exited with {status}")
            lines.append(f"{self._names[process.pid]} ({process.pid}): {ended}")
        lines += [f"running: {process}" for process in self.trial_processes()]
        return lines

    def _reap_orphans(self) -> None:
        """Programs started detached end up as our children (we are the
        namespace's init, or a subreaper); their remains are collected here,
        those of our own `spawn`s by their Popen."""
        while not self._reaping.wait(0.2):
            with self._spawn_lock:
                own = {process.pid for process in self._started}
                for process in process_table():
                    if (process.parent == os.getpid() and process.state == "Z"
                            and process.pid not in own):
                        with contextlib.suppress(ChildProcessError):
                            os.waitpid(process.pid, os.WNOHANG)

    def ours(self, process: Process) -> bool:
        if process.pid == os.getpid():
            return False
        if self.isolated:
            return True
        marker = f"{MARKER}={self.root}".encode()
        return (marker in process.environ.split(b"\0")
                or process.exe.startswith(f"{self.root}/"))

    def trial_processes(self) -> list[Process]:
        return [process for process in process_table()
                if process.state != "Z" and self.ours(process)]

    def leftovers(self) -> list[Process]:
        """The trial's processes that are not part of the private desktop
        itself (display, buses, key store, tray, sshd and its sessions)."""
        table = [process for process in process_table() if process.state != "Z"]
        parents = {process.pid: process.parent for process in table}
        desktop = f"{DESKTOP_MARKER}=1".encode()

        def below_sshd(pid: int) -> bool:
            seen = set()
            while pid and pid not in seen:
                if self.sshd and pid == self.sshd.pid:
                    return True
                seen.add(pid)
                pid = parents.get(pid, 0)
            return False

        return [process for process in table
                if self.ours(process) and desktop not in process.environ.split(b"\0")
                and not below_sshd(process.pid)]

    def end(self, processes: list[Process], grace: float = 10.0) -> None:
        """SIGTERM, then after `grace` seconds SIGKILL, through process
        descriptors (a pid reused meanwhile is never hit)."""
        handles = []
        for process in processes:
            with contextlib.suppress(OSError):
                handles.append(os.pidfd_open(process.pid))
        try:
            for handle in handles:
                with contextlib.suppress(ProcessLookupError):
                    signal.pidfd_send_signal(handle, signal.SIGTERM)
            end = time.monotonic() + grace
            alive = handles
            while alive and time.monotonic() < end:
                alive = [handle for handle in alive if _running(handle)]
                time.sleep(0.05)
            for handle in alive:
                with contextlib.suppress(ProcessLookupError):
                    signal.pidfd_send_signal(handle, signal.SIGKILL)
        finally:
            for handle in handles:
                os.close(handle)

    # --- stop ---------------------------------------------------------------------

    def stop(self) -> list[Process]:
        """Ends everything the trial started, the desktop last, and removes
        the trial's folder. Returns what was still running before the
        desktop went (empty after a clean run)."""
        if self.root is None:
            return []
        left = self.leftovers()
        if left:
            self.end(left)
        for process in reversed(self._infrastructure):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self._infrastructure):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.sshd is not None:
            self.sshd.stop()
        # What the buses started on demand ends with them; anything else
        # goes now.
        if not wait_until(lambda: not self.trial_processes(), 5):
            self.end(self.trial_processes(), grace=5)
        for process in self._started:
            if process.poll() is None:
                process.kill()
            process.wait()
        self._reaping.set()
        _remove_tree(self.root)
        os.close(self._owner_lock)
        self.root = None
        return left


def _unused_displays():
    """Display numbers that no X server on the machine holds (by lock file,
    socket file or abstract socket), a few of them."""
    with open("/proc/net/unix") as sockets:
        listening = sockets.read()
    found = 0
    for number in range(100, 1000):
        if (os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}")
                or f"@/tmp/.X11-unix/X{number}\n" in listening):
            continue
        yield number
        found += 1
        if found == 10:
            return


def _running(handle: int) -> bool:
    import select

    readable, _, _ = select.select([handle], [], [], 0)
    return not readable


def _remove_tree(folder: Path) -> None:
    def writable_and_retry(function, path, _info):
        with contextlib.suppress(OSError):
            os.chmod(os.path.dirname(path), 0o700)
            function(path)

    shutil.rmtree(folder, onerror=writable_and_retry)


def _remove_abandoned_folders(parent: Path) -> None:
    """Removes the folders of trials that were killed outright: their owner
    lock is free (their processes ended with them where the namespace was
    private)."""
    with contextlib.suppress(OSError):
        for entry in os.scandir(parent):
            if not entry.name.startswith(_FOLDER_PREFIX):
                continue
            try:
                if (not entry.is_dir(follow_symlinks=False)
                        or time.time() - entry.stat().st_mtime < _ABANDONED_AGE):
                    continue
                fd = os.open(os.path.join(entry.path, _OWNER_LOCK), os.O_RDONLY | os.O_CLOEXEC)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                _remove_tree(Path(entry.path))
            except OSError:
                pass
            finally:
                os.close(fd)
