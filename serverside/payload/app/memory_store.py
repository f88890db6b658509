"""The memory store: a small SQLite database in the data folder.

Every operation opens a connection of its own, so any number of processes
(the MCP sessions of several agents, the Workspace) and threads can share one
store; SQLite's locks order their writes, and a busy store is waited for.
"""

from __future__ import annotations

import contextlib
import json
import os
import sqlite3
import unicodedata
import uuid
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import Iterator, Sequence

DATABASE_NAME = "memories.sqlite3"
DEFAULT_LIMIT = 10
MAX_LIMIT = 100

_SCHEMA_VERSION = 1
_BUSY_TIMEOUT = 30.0


class StoreError(Exception):
    """The store cannot be opened, read or written."""


@dataclass(frozen=True)
class Memory:
    id: str
    content: str
    tags: tuple[str, ...]
    created_at: str  # UTC to the second, e.g. 2025-03-07T12:34:56Z


class MemoryStore:
    """The memories kept in `data_directory`/memories.sqlite3.

    Bad input (blank content, a limit out of range) raises ValueError with a
    message meant for the user; a failing database raises StoreError.
    """

    def __init__(self, data_directory: str | os.PathLike) -> None:
        self.data_directory = Path(data_directory)
        self.path = self.data_directory / DATABASE_NAME
        try:
            self.data_directory.mkdir(mode=0o700, parents=True, exist_ok=True)
            # Made before SQLite opens it: its journal files copy the database's
            # mode, so the memories stay private to the account.
            os.close(os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600))
            with self._connection() as connection:
                self._migrate(connection)
        except (OSError, sqlite3.Error) as error:
            raise StoreError(f"Cannot open the memory store {self.path}: {error}") from error

    def add(self, content: str, tags: Sequence[str] = ()) -> Memory:
        if not isinstance(content, str) or not content.strip():
            raise ValueError("The memory's content is empty")
        _require_text(content, "The memory's content")
        memory = Memory(str(uuid.uuid4()), content, _clean_tags(tags), _now())
        with self._connection() as connection:
            connection.execute(
                "INSERT INTO memories (id, content, tags, created_at) VALUES (?, ?, ?, ?)",
                (memory.id, memory.content, json.dumps(list(memory.tags), ensure_ascii=False), memory.created_at),
            )
        return memory

    def recent(self, limit: int = DEFAULT_LIMIT) -> list[Memory]:
        """The newest memories first."""
        _check_limit(limit)
        with self._connection() as connection:
            rows = connection.execute(
                "SELECT id, content, tags, created_at FROM memories ORDER BY seq DESC LIMIT ?", (limit,)
            ).fetchall()
        return [_memory(row) for row in rows]

    def search(self, query: str, limit: int = DEFAULT_LIMIT) -> list[Memory]:
        """Memories whose content or tags hold every word of `query`, ignoring
        case; the newest first."""
        _check_limit(limit)
        if not isinstance(query, str) or not query.strip():
            raise ValueError("The search query is empty")
        _require_text(query, "The search query")
        words = sorted({_fold(word) for word in query.split()})
        condition = " AND ".join(["instr(quendra_fold(content || char(10) || tags), ?) > 0"] * len(words))
        with self._connection() as connection:
            rows = connection.execute(
                f"SELECT id, content, tags, created_at FROM memories WHERE {condition} ORDER BY seq DESC LIMIT ?",
                (*words, limit),
            ).fetchall()
        return [_memory(row) for row in rows]

    @contextlib.contextmanager
    def _connection(self) -> Iterator[sqlite3.Connection]:
        try:
            # Autocommit: each statement is its own transaction unless BEGIN says otherwise.
            connection = sqlite3.connect(self.path, timeout=_BUSY_TIMEOUT, isolation_level=None)
        except sqlite3.Error as error:
            raise StoreError(f"Cannot open the memory store {self.path}: {error}") from error
        try:
            connection.create_function("quendra_fold", 1, _fold, deterministic=True)
            yield connection
        except sqlite3.Error as error:
            raise StoreError(f"The memory store {self.path} failed: {error}") from error
        finally:
            connection.close()

    @staticmethod
    def _migrate(connection: sqlite3.Connection) -> None:
        if _schema_version(connection) == _SCHEMA_VERSION:
            return
        connection.execute("BEGIN IMMEDIATE")
        try:
            version = _schema_version(connection)
            if version > _SCHEMA_VERSION:
                raise StoreError("The memory store was made by a newer version of Quendra")
            if version < 1:
                # seq orders the memories by the time they were stored.
                connection.execute(
                    "CREATE TABLE memories ("
                    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                    " id TEXT NOT NULL UNIQUE,"
                    " content TEXT NOT NULL,"
                    " tags TEXT NOT NULL DEFAULT '[]',"
                    " created_at TEXT NOT NULL)"
                )
            connection.execute(f"PRAGMA user_version = {_SCHEMA_VERSION}")
            connection.execute("COMMIT")
        except BaseException:
            connection.execute("ROLLBACK")
            raise


def _schema_version(connection: sqlite3.Connection) -> int:
    return connection.execute("PRAGMA user_version").fetchone()[0]


def _fold(text: str | None) -> str | None:
    return None if text is None else unicodedata.normalize("NFC", text).casefold()


def _require_text(text: str, what: str) -> None:
    # JSON can carry lone surrogates, which are not text and cannot be stored.
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{what} is not valid Unicode text") from None


def _clean_tags(tags: Sequence[str]) -> tuple[str, ...]:
    if isinstance(tags, str) or not all(isinstance(tag, str) for tag in tags):
        raise ValueError("Tags must be a list of strings")
    cleaned: list[str] = []
    for tag in tags:
        tag = tag.strip()
        if not tag:
            raise ValueError("A tag is empty")
        _require_text(tag, "A tag")
        if tag not in cleaned:
            cleaned.append(tag)
    return tuple(cleaned)


def _check_limit(limit: int) -> None:
    if isinstance(limit, bool) or not isinstance(limit, int) or not 1 <= limit <= MAX_LIMIT:
        raise ValueError(f"The limit must be a whole number from 1 to {MAX_LIMIT}")


def _now() -> str:
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _memory(row: tuple[str, str, str, str]) -> Memory:
    return Memory(row[0], row[1], tuple(json.loads(row[2])), row[3])
