"""The data folder: which folders may hold server data, its lock and private files.

`server.lock` is locked with flock (never lockf): the uninstaller and the
backup probe the very same lock.
"""

from __future__ import annotations

import errno
import fcntl
import json
import os
import pwd
import tempfile
from pathlib import Path
from typing import Any

from app.server import ServerError

LOCK_NAME = "server.lock"
STATUS_NAME = "status.json"
RUNTIME_RECORD_NAME = "native-server.json"
CONFIG_NAME = "config.json"
LOGS_NAME = "logs"

ENGINE_NAME = "quendra-knowledge-engine"


def checked_data_folder(path: str) -> Path:
    """`path` made absolute (links and spelling kept); refused when it is the
    root folder, the home folder or a folder that holds the home folder, so
    that neither the server nor an uninstall of its data can reach them."""
    if not path:
        raise ServerError("The data folder is not named")
    absolute = Path(os.path.abspath(path))
    real = os.path.realpath(absolute)
    if real == "/" or any(home == real or home.startswith(real + "/") for home in _homes()):
        raise ServerError(
            f"{absolute} cannot be the data folder: it is the root folder, the home folder or holds the home folder"
        )
    return absolute


def _homes() -> set[str]:
    homes = {os.path.expanduser("~")}
    try:
        homes.add(pwd.getpwuid(os.getuid()).pw_dir)
    except KeyError:
        pass
    return {os.path.realpath(home) for home in homes if home and home != "~"}


class ServerLock:
    """The exclusive flock on the data folder's `server.lock`: held by a
    running server for its whole run, and by a backup while it reads."""

    def __init__(self, folder: Path) -> None:
        self.path = folder / LOCK_NAME
        self._fd: int | None = None

    def acquire(self) -> bool:
        """Takes the lock without waiting; False when another process holds it."""
        try:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except OSError as error:
            raise ServerError(f"Cannot open the server lock {self.path}: {error.strerror}") from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            os.close(fd)
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                return False
            raise ServerError(f"Cannot lock {self.path}: {error.strerror}") from None
        self._fd = fd
        return True

    def release(self) -> None:
        if self._fd is not None:
            # Closing the only descriptor releases the flock.
            os.close(self._fd)
            self._fd = None

    def __enter__(self) -> "ServerLock":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.release()


def make_private_folder(path: Path) -> None:
    """Creates `path` (and missing parents) with mode 0700; an existing folder is kept as it is."""
    try:
        path.mkdir(mode=0o700, parents=True, exist_ok=True)
    except OSError as error:
        raise ServerError(f"Cannot create the folder {path}: {error.strerror}") from None
    if not path.is_dir():
        raise ServerError(f"{path} is not a folder")


def write_private(path: Path, data: bytes) -> None:
    """Replaces `path` atomically with a file of mode 0600: a reader sees the
    old content or the new one, never a part."""
    fd, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def write_json(path: Path, value: Any) -> None:
    write_private(path, json.dumps(value, indent=2, sort_keys=True).encode("utf-8") + b"\n")


def open_log(path: Path) -> int:
    """A descriptor that appends to the private log file `path`."""
    return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
