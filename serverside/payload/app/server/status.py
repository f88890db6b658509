"""The status record: {"pid", "message", "services"}, one JSON line on
standard output for the app's pipe and the same object in `status.json`."""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import TextIO

from app.server.folders import STATUS_NAME, write_private
from app.server.output import silence, tell


class StatusReporter:
    def __init__(self, data: Path, stream: TextIO | None = None) -> None:
        self._path = data / STATUS_NAME
        self._stream = stream if stream is not None else sys.stdout
        self._last: tuple[str, tuple[tuple[str, str], ...]] | None = None

    def report(self, message: str, services: dict[str, str]) -> None:
        """Publishes the record unless it says what the last one said."""
        current = (message, tuple(services.items()))
        if current == self._last:
            return
        self._last = current
        record = {"pid": os.getpid(), "message": message, "services": dict(services)}
        # ASCII, so a line can never be split inside a character or hold a raw line break.
        line = json.dumps(record, separators=(",", ":"))
        try:
            write_private(self._path, line.encode("ascii") + b"\n")
        except OSError as error:
            tell(f"Cannot write {self._path}: {error.strerror}")
        if self._stream is not None:
            try:
                self._stream.write(line + "\n")
                self._stream.flush()
            except (OSError, ValueError):
                # Nobody reads the pipe any more (the app is gone); status.json
                # still tells the state.
                silence(self._stream)
                self._stream = None
