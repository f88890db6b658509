"""The files a backup makes while it runs, and the removal of those that a
killed backup left.

A backup writes its archive to a partial file beside the destination and
copies databases into a scratch folder in the temporary folder. It holds an
exclusive flock on both for as long as it runs, and the kernel drops the locks
when the process ends, however it ends. So a later backup tells what a dead
one left (it gets the lock) from what a running one is writing (it does not),
and removes only the former.

A sweep may lock and remove a file or folder between its making and its
locking; so whoever makes one locks it and then checks that its name still
leads to it, and otherwise makes another.
"""

from __future__ import annotations

import fcntl
import os
import re
import shutil
import stat
import tempfile
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path

_SCRATCH_PREFIX = "quendra-backup-"
_PARTIAL_SUFFIX = ".partial"
# The random part of the names that tempfile makes.
_RANDOM = "[a-z0-9_]{8}"


class PartialArchive:
    """The locked partial file of a backup of `target`; removed unless it was
    put in place."""

    def __init__(self, target: Path) -> None:
        self.target = target
        while True:
            fd, name = tempfile.mkstemp(prefix=f".{target.name}.", suffix=_PARTIAL_SUFFIX, dir=target.parent)
            if _claimed(fd, Path(name)):
                break
            os.close(fd)
        self.fd = fd
        self.path: Path | None = Path(name)

    def put_in_place(self) -> None:
        assert self.path is not None
        os.replace(self.path, self.target)
        self.path = None

    def __enter__(self) -> "PartialArchive":
        return self

    def __exit__(self, *exc_info: object) -> None:
        try:
            if self.path is not None:
                self.path.unlink(missing_ok=True)
        finally:
            os.close(self.fd)


@contextmanager
def scratch_folder() -> Iterator[Path]:
    """A locked private folder in the temporary folder, removed at the end."""
    while True:
        path = Path(tempfile.mkdtemp(prefix=_SCRATCH_PREFIX))
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        if _claimed(fd, path):
            break
        os.close(fd)
    try:
        yield path
    finally:
        try:
            shutil.rmtree(path, ignore_errors=True)
        finally:
            os.close(fd)


def sweep(target: Path) -> None:
    """Removes the partial files of `target` and the scratch folders that
    backups which ended before finishing left; what cannot be removed stays."""
    partial = re.compile(re.escape(f".{target.name}.") + _RANDOM + re.escape(_PARTIAL_SUFFIX))
    _sweep(target.parent, partial, stat.S_ISREG, os.unlink)
    _sweep(Path(tempfile.gettempdir()), re.compile(re.escape(_SCRATCH_PREFIX) + _RANDOM), stat.S_ISDIR,
           shutil.rmtree)


def _claimed(fd: int, path: Path) -> bool:
    """Locks what `fd` opened when `path` was made; False when a sweep has
    removed it meanwhile."""
    fcntl.flock(fd, fcntl.LOCK_EX)
    try:
        return os.path.samestat(os.lstat(path), os.fstat(fd))
    except FileNotFoundError:
        return False


def _sweep(folder: Path, name: re.Pattern[str], kind: Callable[[int], bool], remove: Callable[[Path], None]) -> None:
    try:
        names = [entry for entry in os.listdir(folder) if name.fullmatch(entry)]
    except OSError:
        return
    for entry in names:
        _remove_if_abandoned(folder / entry, kind, remove)


def _remove_if_abandoned(path: Path, kind: Callable[[int], bool], remove: Callable[[Path], None]) -> None:
    try:
        # O_NONBLOCK: a pipe of that name must not hold the backup up.
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return
    try:
        status = os.fstat(fd)
        if not kind(status.st_mode) or status.st_uid != os.geteuid():
            return
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        # Still there under that name: not removed by another sweep meanwhile.
        if os.path.samestat(os.lstat(path), status):
            remove(path)
    except OSError:
        pass  # held by a running backup, or not ours to remove
    finally:
        os.close(fd)
