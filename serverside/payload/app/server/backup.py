"""`server.py backup`: a consistent .tar.gz of a stopped server's data folder.

The backup holds the data folder's lock while it reads, so no server can
start half-way through. SQLite databases are copied with SQLite's backup API
(a writer such as a local agent's MCP service may still be at work); their
journal files are left out, since the copy needs none. The archive is written
under a temporary name beside the destination and renamed into place, so a
failed backup leaves nothing at the destination.

A backup that is stopped (SIGTERM, SIGINT, SIGHUP) removes its partial
archive and its scratch folder on the way out, and each backup removes what
earlier ones that were killed left (see backup_files).
"""

from __future__ import annotations

import os
import sqlite3
import stat
import tarfile
from pathlib import Path

from app.server import ServerError, backup_files
from app.server.folders import LOCK_NAME, ServerLock, checked_data_folder
from app.server.stop_signals import StopSignals, Stopped

_SQLITE_HEADER = b"SQLite format 3\x00"
_JOURNAL_SUFFIXES = ("-wal", "-shm", "-journal")
# SQLite's own wait for a busy database cannot be interrupted. The backup API
# tries a busy source again for as long as it stays busy, so a short wait only
# lets a stop signal be seen between the tries.
_BUSY_WAIT = 1.0


def backup(data: str, destination: str) -> None:
    folder = checked_data_folder(data)
    if not folder.is_dir():
        raise ServerError(f"There is no data folder at {folder}")
    target = Path(os.path.abspath(destination))
    if not target.parent.is_dir():
        raise ServerError(f"The folder for the backup does not exist: {target.parent}")
    if target.is_dir():
        raise ServerError(f"The backup destination is a folder: {target}")
    real_folder = os.path.realpath(folder)
    if (os.path.realpath(target.parent) + "/").startswith(real_folder + "/"):
        raise ServerError("The backup cannot be saved inside the data folder it backs up")

    with StopSignals() as stops, ServerLock(folder) as lock:
        if not lock.acquire():
            raise ServerError("The server is running with this data folder. Stop it before making a backup.")
        backup_files.sweep(target)
        try:
            _write_archive(Path(real_folder), folder.name, target, stops)
        except Stopped as stop:
            raise ServerError(f"The backup was stopped ({stop.signal.name}); {target} was not changed") from None
        except OSError as error:
            where = f": {error.filename}" if error.filename else ""
            raise ServerError(f"The backup failed: {error.strerror or error}{where}") from None
        except (sqlite3.Error, tarfile.TarError) as error:
            raise ServerError(f"The backup failed: {error}") from None


def _write_archive(folder: Path, root: str, target: Path, stops: StopSignals) -> None:
    """Archives `folder` (links resolved) under the top folder name `root`."""
    with backup_files.PartialArchive(target) as partial, backup_files.scratch_folder() as scratch:
        with stops.allowed(), open(partial.fd, "wb", closefd=False) as file:
            with tarfile.open(fileobj=file, mode="w:gz", compresslevel=6) as archive:
                _add_folder(archive, folder, root, scratch)
            file.flush()
            os.fsync(file.fileno())
        partial.put_in_place()


def _add_folder(archive: tarfile.TarFile, folder: Path, root: str, scratch: Path) -> None:
    archive.add(folder, arcname=root, recursive=False)
    for directory, subfolders, files in os.walk(folder):
        subfolders.sort()
        relative = Path(directory).relative_to(folder)
        for name in subfolders:
            archive.add(Path(directory, name), arcname=str(Path(root, relative, name)), recursive=False)
        databases = {name for name in files if _is_database(Path(directory, name))}
        for name in sorted(files):
            path = Path(directory, name)
            if (relative == Path(".") and name == LOCK_NAME) or _is_journal(name, databases):
                continue
            arcname = str(Path(root, relative, name))
            if name in databases:
                _add_database(archive, path, arcname, scratch)
            elif stat.S_ISREG(mode := path.lstat().st_mode) or stat.S_ISLNK(mode):
                archive.add(path, arcname=arcname, recursive=False)
            # Sockets and pipes hold no data worth keeping.


def _add_database(archive: tarfile.TarFile, path: Path, arcname: str, scratch: Path) -> None:
    copy = scratch / "database.sqlite3"
    source = sqlite3.connect(path, timeout=_BUSY_WAIT)
    try:
        target = sqlite3.connect(copy)
        try:
            # A busy source is tried again until it is free; the progress call
            # between the tries is Python code, where a stop signal ends the wait.
            source.backup(target, progress=lambda *_: None)
        finally:
            target.close()
    finally:
        source.close()
    # The original's name, mode, owner and time; the copy's content.
    info = archive.gettarinfo(path, arcname=arcname)
    info.size = copy.stat().st_size
    with open(copy, "rb") as content:
        archive.addfile(info, content)
    copy.unlink()


def _is_database(path: Path) -> bool:
    try:
        if not stat.S_ISREG(path.lstat().st_mode):
            return False
        with open(path, "rb") as file:
            return file.read(len(_SQLITE_HEADER)) == _SQLITE_HEADER
    except OSError:
        return False


def _is_journal(name: str, databases: set[str]) -> bool:
    return any(name.endswith(suffix) and name[: -len(suffix)] in databases for suffix in _JOURNAL_SUFFIXES)
