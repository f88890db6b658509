"""Tests of the memory store that the MCP service and the Workspace share."""

import sqlite3
import stat
import threading

import pytest

from app.memory_store import DATABASE_NAME, MemoryStore, StoreError


@pytest.fixture
def store(tmp_path):
    return MemoryStore(tmp_path / "data")


def contents(memories):
    return [memory.content for memory in memories]


def test_memories_persist_newest_first(tmp_path):
    first = MemoryStore(tmp_path / "data")
    stored = [first.add(f"note {i}") for i in range(5)]
    again = MemoryStore(tmp_path / "data")
    assert contents(again.recent()) == ["note 4", "note 3", "note 2", "note 1", "note 0"]
    assert contents(again.recent(limit=2)) == ["note 4", "note 3"]
    assert len({memory.id for memory in stored}) == 5
    assert again.recent(1)[0] == stored[-1]


def test_store_is_private(tmp_path):
    data = tmp_path / "new" / "data"
    MemoryStore(data).add("secret")
    assert stat.S_IMODE(data.stat().st_mode) == 0o700
    assert stat.S_IMODE((data / DATABASE_NAME).stat().st_mode) == 0o600


def test_search_matches_every_word_ignoring_case_and_normal_form(store):
    store.add("The coffee machine is on the 3rd floor", ["office"])
    store.add("Buy COFFEE beans", ["shopping"])
    store.add("Meeting at the Straße cafe\u0301")  # decomposed é
    store.add("Discount: 50% off")
    store.add("file_name_with_underscores")
    cases = {
        "coffee": ["Buy COFFEE beans", "The coffee machine is on the 3rd floor"],
        "coffee floor": ["The coffee machine is on the 3rd floor"],
        "beans   coffee": ["Buy COFFEE beans"],
        "shopping": ["Buy COFFEE beans"],  # tags are searched too
        "STRASSE café": ["Meeting at the Straße cafe\u0301"],
        "50%": ["Discount: 50% off"],  # no wildcard: only the literal text
        "%": ["Discount: 50% off"],
        "_": ["file_name_with_underscores"],
        "tea": [],
    }
    for query, expected in cases.items():
        assert contents(store.search(query)) == expected, query
    assert len(store.search("e", limit=2)) == 2


def test_tags_are_trimmed_and_deduplicated(store):
    memory = store.add("text", [" a ", "b", "a"])
    assert memory.tags == ("a", "b")
    assert store.recent()[0].tags == ("a", "b")


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.add(""),
        lambda s: s.add(" \n\t"),
        lambda s: s.add(None),
        lambda s: s.add("x", ["ok", " "]),
        lambda s: s.add("x", "not-a-list"),
        lambda s: s.add("x", [1]),
        lambda s: s.add("lone \ud800 surrogate"),
        lambda s: s.search(""),
        lambda s: s.search("  "),
        lambda s: s.search("x", limit=0),
        lambda s: s.search("x", limit=101),
        lambda s: s.recent(limit=True),
        lambda s: s.recent(limit=2.0),
    ],
)
def test_bad_input_is_refused(store, call):
    with pytest.raises(ValueError):
        call(store)
    assert store.recent() == []


def test_unusable_data_folder_fails_clearly(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(StoreError, match="Cannot open the memory store"):
        MemoryStore(blocker / "data")
    not_a_database = tmp_path / "broken"
    not_a_database.mkdir()
    (not_a_database / DATABASE_NAME).write_text("this is not SQLite" * 100)
    with pytest.raises(StoreError):
        MemoryStore(not_a_database)


def test_newer_schema_is_refused(tmp_path):
    MemoryStore(tmp_path)
    with sqlite3.connect(tmp_path / DATABASE_NAME) as connection:
        connection.execute("PRAGMA user_version = 99")
    connection.close()
    with pytest.raises(StoreError, match="newer version"):
        MemoryStore(tmp_path)


def test_concurrent_writers_lose_nothing(tmp_path):
    errors = []

    def writer(name):
        try:
            store = MemoryStore(tmp_path / "data")  # each opens the store itself, as separate processes do
            for i in range(40):
                store.add(f"{name} {i}")
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=writer, args=(f"w{n}",)) for n in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    store = MemoryStore(tmp_path / "data")
    assert [len(store.search(f"w{n}", 100)) for n in range(6)] == [40] * 6
