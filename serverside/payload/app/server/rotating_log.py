"""A service's log file kept under a size, for a service that anyone on the
machine can make write to it.

A service writes its log through a descriptor (its standard error) that the
server opened on `logs/NAME.log`. Before a write would take the file past its
limit, the file is renamed to `NAME.log.1` (older ones move up to `.N`, the
oldest is dropped) and the descriptor is pointed at a new `NAME.log`, so
every writer of that descriptor, tracebacks of the interpreter included,
follows it.
"""

from __future__ import annotations

import io
import os
import threading
from pathlib import Path

from app.server.folders import open_log


class RotatingLog(io.TextIOBase):
    """A text stream appending to `path` through `fd`, which it owns; the
    file stays under `limit` bytes unless a single write is larger, and
    `backups` (at least one) earlier files are kept beside it."""

    def __init__(self, fd: int, path: Path, limit: int, backups: int) -> None:
        super().__init__()
        self._fd = fd
        self._path = path
        self._limit = limit
        self._backups = backups
        # The request threads of a service write at the same time.
        self._lock = threading.Lock()

    def writable(self) -> bool:
        return True

    def fileno(self) -> int:
        return self._fd

    def write(self, text: str) -> int:
        data = text.encode("utf-8", "backslashreplace")
        with self._lock:
            if os.fstat(self._fd).st_size + len(data) > self._limit:
                try:
                    self._rotate()
                except OSError:
                    pass  # a log that cannot be rotated is still written
            view = memoryview(data)
            while view:
                view = view[os.write(self._fd, view):]
        return len(text)

    def close(self) -> None:
        if not self.closed:
            os.close(self._fd)
        super().close()

    def _rotate(self) -> None:
        ours = os.fstat(self._fd)
        if ours.st_size == 0:
            return  # a single write larger than the limit goes to a file of its own
        # A log removed by hand has nothing to keep, but still takes disk
        # space through the descriptor until a new file takes over.
        if self._path.exists() and os.path.samestat(os.stat(self._path), ours):
            for number in range(self._backups - 1, 0, -1):
                older = self._numbered(number)
                if older.exists():
                    os.replace(older, self._numbered(number + 1))
            os.replace(self._path, self._numbered(1))
        fresh = open_log(self._path)
        try:
            os.dup2(fresh, self._fd, inheritable=os.get_inheritable(self._fd))
        finally:
            os.close(fresh)

    def _numbered(self, number: int) -> Path:
        return self._path.with_name(f"{self._path.name}.{number}")
