"""Keeps the key lines of a data folder's clients pointing at the server app
that runs now.

A key line names the interpreter and the SSH gate by the absolute paths they
had when the client was created.  When the server app moves or is installed
anew, those paths are gone and every one of its clients fails with "No such
file or directory", so the server process calls `refresh` whenever it starts.
Only lines whose forced command serves this data folder change, and only
their command; a line of another data folder belongs to another server.
"""

from __future__ import annotations

import os
from pathlib import Path

from app.services import access_store, key_lines


def refresh(data: str) -> bool:
    """Points the forced command of every key line of this data folder's
    clients at this interpreter and gate program, under the access lock.
    authorized_keys is written only when a line changed; True then.  Raises
    AccessError or OSError when it cannot be read or written."""
    if not (Path(data) / access_store.ACCESS_FOLDER).is_dir():
        return False  # no client was ever created here

    def current(client_id: str, line: bytes) -> bytes:
        try:
            found = key_lines.current_line(line.decode("utf-8"))
        except UnicodeDecodeError:
            return line
        if found is None:
            return line
        command, updated = found
        if command.client_id != client_id or not _same_folder(command.data, data):
            return line
        return updated.encode("utf-8")

    with access_store.access_lock(data, create=False):
        return access_store.rewrite_client_lines(Path(access_store.authorized_keys_path()), current)


def _same_folder(first: str, second: str) -> bool:
    try:
        return os.path.samestat(os.stat(first), os.stat(second))
    except OSError:
        return False
