"""`server.py backup --data D --destination F` from the packaged server resources."""

from __future__ import annotations

import fcntl
import os
import signal
import sqlite3
import subprocess
import tarfile
import time
from contextlib import closing, contextmanager
from pathlib import Path

import pytest
from app.memory_store import MemoryStore
from server_fixture import RESOURCES


def backup_command(data: Path, destination: Path) -> list:
    return [RESOURCES / "runtime" / "python" / "bin" / "python3", RESOURCES / "server.py", "backup",
            "--data", data, "--destination", destination]


def backup(data: Path, destination: Path, temporary: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(backup_command(data, destination), capture_output=True, text=True, timeout=120,
                          env=backup_environment(temporary))


def backup_environment(temporary: Path | None) -> dict[str, str]:
    """The test's environment, with `temporary` as the temporary folder when given."""
    return dict(os.environ, **({"TMPDIR": str(temporary)} if temporary else {}))


@contextmanager
def running_backup(data: Path, destination: Path, temporary: Path):
    process = subprocess.Popen(backup_command(data, destination), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, env=backup_environment(temporary))
    try:
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.communicate()


def lock_a_database(folder: Path) -> sqlite3.Connection:
    """Another process's exclusive lock on a database of `folder`: a backup
    waits for it half-way through, until the connection is closed."""
    connection = sqlite3.connect(folder / "zz-busy.sqlite3", isolation_level=None)
    connection.execute("CREATE TABLE IF NOT EXISTS t (x)")
    connection.execute("BEGIN EXCLUSIVE")
    return connection


def wait_for(condition, limit: float = 120.0) -> None:
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "the backup did not get there"
        time.sleep(0.02)


def scratch_folders(temporary: Path) -> list[str]:
    return sorted(name for name in os.listdir(temporary) if name.startswith("quendra-backup-"))


@pytest.fixture
def data(tmp_path):
    """A stopped server's data folder: memories, a log, the lock file and
    another database whose latest rows still sit in its write-ahead log."""
    folder = tmp_path / "Quendra"
    MemoryStore(folder).add("The build server is called Lark", ["infra"])
    (folder / "logs").mkdir()
    (folder / "logs" / "server.log").write_text("started\n")
    (folder / "config.json").write_text('{"engine": {"name": "quendra-knowledge-engine"}}\n')
    (folder / "server.lock").write_text("")
    writer = sqlite3.connect(folder / "graph.sqlite3")
    writer.execute("PRAGMA journal_mode=WAL")
    writer.execute("PRAGMA wal_autocheckpoint=0")
    writer.execute("CREATE TABLE nodes (name TEXT)")
    writer.execute("INSERT INTO nodes VALUES ('Lark')")
    writer.commit()
    assert (folder / "graph.sqlite3-wal").stat().st_size > 0
    yield folder
    writer.close()


def leftovers(folder: Path) -> list[str]:
    return sorted(name for name in os.listdir(folder) if ".partial" in name)


def test_backup_restores_the_memories(tmp_path, data):
    destination = tmp_path / "saved" / "Quendra-2025-03-07.tar.gz"
    destination.parent.mkdir()
    result = backup(data, destination)
    assert (result.returncode, result.stderr) == (0, "")
    assert oct(destination.stat().st_mode & 0o777) == "0o600"
    assert leftovers(destination.parent) == []

    with tarfile.open(destination) as archive:
        names = set(archive.getnames())
        archive.extractall(tmp_path / "restored")
    assert {"Quendra/memories.sqlite3", "Quendra/graph.sqlite3", "Quendra/config.json",
            "Quendra/logs/server.log"} <= names
    # The lock and the journals are not data: the copies need no journal.
    assert not any(name.endswith(("server.lock", "-wal", "-shm", "-journal")) for name in names)

    restored = tmp_path / "restored" / "Quendra"
    assert [memory.content for memory in MemoryStore(restored).recent()] == ["The build server is called Lark"]
    with sqlite3.connect(restored / "graph.sqlite3") as graph:
        assert graph.execute("SELECT name FROM nodes").fetchall() == [("Lark",)]


def test_backup_is_refused_while_the_folder_is_locked(tmp_path, data):
    fd = os.open(data / "server.lock", os.O_RDWR | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        result = backup(data, tmp_path / "backup.tar.gz")
    finally:
        os.close(fd)
    assert result.returncode != 0
    assert "The server is running with this data folder. Stop it before making a backup." in result.stderr
    assert not (tmp_path / "backup.tar.gz").exists() and leftovers(tmp_path) == []


@pytest.mark.parametrize(
    "case", ["missing destination folder", "inside the data folder", "destination is a folder", "no data folder"])
def test_bad_backup_requests_are_refused(tmp_path, data, case):
    (tmp_path / "a folder").mkdir()
    folder, destination, message = {
        "missing destination folder": (data, tmp_path / "missing" / "b.tar.gz", "does not exist"),
        "inside the data folder": (data, data / "logs" / "b.tar.gz", "inside the data folder"),
        "destination is a folder": (data, tmp_path / "a folder", "is a folder"),
        "no data folder": (tmp_path / "nothing", tmp_path / "b.tar.gz", "There is no data folder"),
    }[case]
    result = backup(folder, destination)
    assert result.returncode != 0
    assert message in result.stderr
    assert not destination.is_file()
    assert leftovers(destination.parent if destination.parent.is_dir() else tmp_path) == []


def test_a_failed_backup_keeps_the_earlier_archive(tmp_path, data):
    destination = tmp_path / "backup.tar.gz"
    destination.write_bytes(b"the earlier backup")
    # Looks like a database but is not one: the copy fails half-way through the archive.
    (data / "zz-broken.sqlite3").write_bytes(b"SQLite format 3\x00" + b"\xff" * 4096)
    result = backup(data, destination)
    assert result.returncode != 0
    assert "The backup failed" in result.stderr
    assert destination.read_bytes() == b"the earlier backup"
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda n: n.name)
def test_a_stopped_backup_leaves_nothing_behind(tmp_path, data, number):
    if signal.getsignal(number) == signal.SIG_IGN:
        pytest.skip(f"{number.name} is ignored here, and so in the backup")
    destination = tmp_path / "backup.tar.gz"
    destination.write_bytes(b"the earlier backup")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    with closing(lock_a_database(data)), running_backup(data, destination, temporary) as process:
        wait_for(lambda: leftovers(tmp_path) and scratch_folders(temporary))
        process.send_signal(number)
        _, errors = process.communicate(timeout=120)
    assert leftovers(tmp_path) == [] and scratch_folders(temporary) == []
    assert process.returncode != 0 and "The backup was stopped" in errors, errors
    assert destination.read_bytes() == b"the earlier backup"


def test_a_later_backup_removes_what_a_killed_one_left(tmp_path, data):
    destination = tmp_path / "backup.tar.gz"
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    # Not made by a backup of this destination: never taken.
    others = [".other.tar.gz.abcdefgh.partial", ".backup.tar.gz.notes", "backup.tar.gz.abcdefgh.partial",
              ".backup.tar.gz.abcdefgh.partial.keep", ".backup.tar.gz.abcdefghi.partial"]
    for name in others:
        (tmp_path / name).write_text("not a backup's")
    (temporary / "quendra-backups").mkdir()

    def made() -> tuple[set[str], set[str]]:
        return set(leftovers(tmp_path)) - set(others), set(scratch_folders(temporary))

    # A backup of another data folder to the same destination runs all along.
    other = tmp_path / "Other"
    MemoryStore(other).add("Written by the other backup", [])
    with closing(lock_a_database(other)) as busy, running_backup(other, destination, temporary) as running:
        wait_for(lambda: tuple(map(len, made())) == (1, 1))
        still_running = made()
        with closing(lock_a_database(data)), running_backup(data, destination, temporary) as killed:
            wait_for(lambda: tuple(map(len, made())) == (2, 2))
            killed.kill()

        result = backup(data, destination, temporary)
        assert (result.returncode, result.stderr) == (0, "")
        assert made() == still_running

        busy.close()
        _, errors = running.communicate(timeout=120)
        assert (running.returncode, errors) == (0, "")
    with tarfile.open(destination) as archive:
        assert "Other/memories.sqlite3" in archive.getnames()
    assert made() == (set(), set())
    assert all((tmp_path / name).read_text() == "not a backup's" for name in others)
    assert (temporary / "quendra-backups").is_dir()
