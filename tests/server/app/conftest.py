"""Fixtures of the server app's tests: folders of each test's own, and the apps a test
started, ended afterwards whatever the test did."""

from __future__ import annotations

import os
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))

from serverapp import App, Folders  # noqa: E402


@pytest.fixture
def folders():
    # A short path: the app's instance socket lies inside, and socket paths end at
    # 107 bytes.
    with tempfile.TemporaryDirectory(prefix="app-") as root:
        yield Folders(Path(root))


@pytest.fixture
def opener(folders: Folders) -> Path:
    """A stand-in for the desktop's opener, first on PATH, that notes what it was asked
    to open (one line each), so that no file manager or browser starts."""
    bin_folder = folders.root / "bin"
    bin_folder.mkdir()
    record = folders.root / "opened"
    script = bin_folder / "xdg-open"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{record}'\n")
    script.chmod(stat.S_IRWXU)
    return bin_folder


@pytest.fixture
def host_key(folders: Folders) -> Path:
    """A host key for the client downloads to pin."""
    key = folders.root / "host_key"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
    return key.with_suffix(".pub")


@pytest.fixture
def start(folders: Folders, opener: Path, host_key: Path):
    """Starts the app with the test's folders; every app started is ended afterwards."""
    started: list[App] = []

    def start_app(**environment: str) -> App:
        environment.setdefault("PATH", f"{opener}:{os.environ.get('PATH', '/usr/bin:/bin')}")
        environment.setdefault("QUENDRA_SSH_HOST_KEY_FILE", str(host_key))
        app = App(folders, **environment)
        started.append(app)
        return app

    yield start_app
    for app in started:
        app.stop()
