"""The real Quendra Client app for tests: an account of its own (home,
temporary and XDG folders, so its own running instance), launches of the
built bundle, what it left in its store, and the server side a download
comes from."""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import uuid
from pathlib import Path

from access_helpers import Server, connection_text, make_app_zip
from atspi_desktop import application

BUNDLE = Path(os.environ["QUENDRA_CLIENT_BUNDLE"])
IDENTIFIER = "com.fernwick.quendra.client"
# The app's name, as the desktop and the accessibility bus know it.
NAME = "Quendra Client"
STORE = Path("Library/Application Support/Quendra Client")
TIMEOUT = 180


def program(bundle: Path) -> Path:
    return bundle / "Contents" / "MacOS" / "QuendraClient"


def on_the_bus(process: subprocess.Popen, timeout: float = TIMEOUT):
    """The app that `process` runs, once it is on the accessibility bus."""
    app = application(NAME, timeout=timeout, process=process)
    assert app is not None, "the app is not on the accessibility bus"
    return app


class ClientAccount:
    """Home, temporary and XDG folders of one user of the client, a browser
    opener that only notes what it was asked to open, and the app run there."""

    def __init__(self, folder: Path, display: bool, home: Path | None = None,
                 accessible: bool = True) -> None:
        self.folder = folder
        self.home = home or folder / "home"
        self.tmp = folder / "tmp"
        self.runtime = folder / "runtime"
        self.opened_file = folder / "opened"
        opener = folder / "bin"
        for place in (self.home, self.tmp, self.runtime, folder / "data", folder / "config",
                      folder / "cache", opener):
            place.mkdir(mode=0o700, parents=True, exist_ok=True)
        (opener / "xdg-open").write_text(f'#!/bin/sh\necho "$1" >> "{self.opened_file}"\n')
        (opener / "xdg-open").chmod(0o700)
        self.env = dict(os.environ)
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "QUENDRA_LAUNCH_FD"):
            self.env.pop(variable, None)
        self.env.update(
            HOME=str(self.home), TMPDIR=str(self.tmp), XDG_RUNTIME_DIR=str(self.runtime),
            XDG_DATA_HOME=str(folder / "data"),
            XDG_CONFIG_HOME=str(folder / "config"),
            XDG_CACHE_HOME=str(folder / "cache"), PATH=f"{opener}:{os.environ['PATH']}")
        if accessible:
            self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        if not display:
            self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.process: subprocess.Popen | None = None

    @property
    def store(self) -> Path:
        return self.home / STORE

    def start(self, *arguments: str, bundle: Path = BUNDLE) -> subprocess.Popen:
        """The first launch."""
        log = open(self.folder / "app.log", "ab")
        self.process = subprocess.Popen([str(program(bundle)), *arguments], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        start_new_session=True)
        log.close()
        return self.process

    def hand_over(self, *arguments: str) -> int:
        """A later launch; its exit status once it has handed over."""
        return subprocess.run([str(program(BUNDLE)), *arguments], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT).returncode

    def log(self) -> str:
        path = self.folder / "app.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def running(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def terminate(self) -> int:
        """SIGTERM, as another program's quit request; the exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=TIMEOUT)

    def stop(self) -> None:
        if self.running():
            self.process.kill()
            self.process.wait()

    def started(self) -> bool:
        """The first-launch sequence has installed the bridge."""
        return (self.store / "bin" / "QuendraBridge").exists()

    def profiles(self) -> dict[str, str]:
        """Stored connections: id to label."""
        folder = self.store / "profiles"
        if not folder.is_dir():
            return {}
        return {path.stem: json.loads(path.read_text())["label"] for path in folder.iterdir()
                if path.suffix == ".json"}

    def selected(self) -> str | None:
        path = self.store / "selected-profile"
        return path.read_text() if path.exists() else None

    def opened(self) -> list[str]:
        return self.opened_file.read_text().split() if self.opened_file.exists() else []

    def programs_running(self, executable: str) -> list[int]:
        """Processes of `executable` started in this account."""
        return [pid for pid, path in self.processes() if path == executable]

    def processes(self) -> list[tuple[int, str]]:
        """Processes started in this account (they carry its runtime
        folder), with their programs."""
        wanted = f"XDG_RUNTIME_DIR={self.runtime}".encode()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                path = os.readlink(entry / "exe")
                if wanted in (entry / "environ").read_bytes().split(b"\0"):
                    found.append((int(entry.name), path))
            except OSError:
                continue
        return found


class ServerAccount:
    """The server side a download comes from: the client-access commands on
    a data folder of the test's, for the test sshd's account."""

    def __init__(self, ssh_server, folder: Path, workspace_port: int | None = None) -> None:
        self.ssh_server = ssh_server
        self.folder = folder
        (folder / "tmp").mkdir(mode=0o700, parents=True)
        self.server = Server(data=folder / "data", home=ssh_server.home,
                             host_key_file=ssh_server.host_key_file, tmp=folder / "tmp",
                             workspace_port=workspace_port)
        self.app_zip = make_app_zip(folder / "Quendra-Client-Universal.zip")

    def download(self, label: str, destination: Path) -> Path:
        """A configured download's connection file, written to `destination`."""
        archive = self.folder / f"{label}.zip"
        made = self.server.create(archive, self.app_zip, label=label, host=self.ssh_server.host,
                                  port=str(self.ssh_server.port), user=self.ssh_server.user)
        assert made.returncode == 0, made.stderr
        destination.parent.mkdir(parents=True, exist_ok=True)
        destination.write_bytes(connection_text(archive))
        return destination


class HoldingWorkspace:
    """A Workspace that takes every connection and never answers, so that a
    browser request stays in flight through the gateway and its ssh."""

    def __init__(self) -> None:
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections: list[socket.socket] = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self) -> None:
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)

    def stop(self) -> None:
        self.listener.close()
        for connection in self.connections:
            connection.close()


def profile_text(label: str, enrolled: bool = False) -> str:
    """A connection without a one-time key, as a connection file or the
    store holds it; it names a server that is never reached."""
    blob = b"\0\0\0\x0bssh-ed25519\0\0\0\x20" + bytes(32)
    profile = {"version": 1, "id": str(uuid.uuid4()), "label": label,
               "host": "studio.example.net", "user": "robin", "port": 22,
               "hostKey": "ssh-ed25519 " + base64.b64encode(blob).decode(),
               "expires": 4102444800}
    if enrolled:
        profile["enrolled"] = True
    return json.dumps(profile)


def copy_bundle(destination: Path) -> Path:
    """A copy of the built bundle, as a download unpacks it."""
    copy = destination / BUNDLE.name
    destination.mkdir(parents=True, exist_ok=True)
    shutil.copytree(BUNDLE, copy, symlinks=True)
    return copy
