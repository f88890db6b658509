"""The files of client access: the records in the data folder, the lock that
orders every change, and the key lines in the account's authorized_keys.

    D/client-access/            0700
        access.lock             0600, exclusive flock while anything changes
        records/<id>.json       0600, one client each

A record holds the client's `id` (lower case), `label`, `state` ("pending"
until the one-time key enrolls an identity, then "active", or "revoked"),
`expires` and `created` (Unix seconds) and `authorized_keys`, the file its
key lines were written to.  The uninstaller reads and rewrites the same files
under the same lock, keeping keys it does not know.

A client's key lines end with the field `quendra-client:<id>` (trailing
blanks, a CR among them, do not count) and a line feed; everything else in authorized_keys belongs to others and is kept byte
for byte.  Records and authorized_keys are replaced atomically (a private
temporary file beside them, then rename), so a reader never sees half of one.
"""

from __future__ import annotations

import contextlib
import fcntl
import json
import os
import pwd
import tempfile
from pathlib import Path
from typing import Any, Callable, Iterator

ACCESS_FOLDER = "client-access"
RECORDS_FOLDER = "records"
LOCK_FILE = "access.lock"
COMMENT_PREFIX = "quendra-client:"

PENDING = "pending"
ACTIVE = "active"
REVOKED = "revoked"

_RECORD_SUFFIX = ".json"

UNKNOWN_CLIENT = "No client with this ID."


class AccessError(Exception):
    """A failure to report as it is, in one line."""


# --- paths -------------------------------------------------------------------------


def home_folder() -> str:
    """$HOME without trailing slashes (unless it is "/"), else the password
    database: the same text the client programs and the uninstaller build."""
    home = os.environ.get("HOME", "")
    if not home:
        home = pwd.getpwuid(os.getuid()).pw_dir or "/"
    while len(home) > 1 and home.endswith("/"):
        home = home[:-1]
    return home


def authorized_keys_path() -> str:
    home = home_folder()
    if not os.path.isabs(home):
        raise AccessError(f"The home folder must be an absolute path, not {home}.")
    return os.path.join(home, ".ssh", "authorized_keys")


def records_folder(data: str) -> Path:
    return Path(data) / ACCESS_FOLDER / RECORDS_FOLDER


def record_path(data: str, client_id: str) -> Path:
    return records_folder(data) / (client_id + _RECORD_SUFFIX)


# --- private files -----------------------------------------------------------------


def refuse_symlink(path: Path) -> None:
    if path.is_symlink():
        raise AccessError(f"A symbolic link needs manual review: {path}")


def private_folder(path: Path) -> None:
    """Creates the folder with mode 0700, or tightens it when it exists."""
    refuse_symlink(path)
    with contextlib.suppress(FileExistsError):
        os.mkdir(path, 0o700)
    if not path.is_dir():
        raise AccessError(f"Not a folder: {path}")
    os.chmod(path, 0o700)


def private_write(path: Path, data: bytes) -> None:
    """Replaces `path` atomically with a file of mode 0600."""
    refuse_symlink(path)
    fd, temporary = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    _sync_folder(path.parent)


def _sync_folder(folder: Path) -> None:
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# --- the lock ----------------------------------------------------------------------


@contextlib.contextmanager
def access_lock(data: str, create: bool = True) -> Iterator[None]:
    """Holds the exclusive lock on client-access/access.lock.

    With `create` the folders are made (0700) first; without it a data folder
    that never had client access raises AccessError.
    """
    folder = Path(data) / ACCESS_FOLDER
    if create:
        Path(data).mkdir(mode=0o700, parents=True, exist_ok=True)
        private_folder(folder)
        private_folder(folder / RECORDS_FOLDER)
    elif not folder.is_dir():
        raise AccessError(UNKNOWN_CLIENT)
    try:
        fd = os.open(folder / LOCK_FILE, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except OSError as error:
        raise AccessError(f"Could not open the client access lock: {error.strerror}") from error
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)  # closing releases the lock


# --- records -----------------------------------------------------------------------


def read_record(data: str, client_id: str) -> dict[str, Any] | None:
    """The record of `client_id`, or None when there is none."""
    path = record_path(data, client_id)
    refuse_symlink(path)
    try:
        text = path.read_bytes()
    except FileNotFoundError:
        return None
    try:
        record = json.loads(text)
    except (ValueError, UnicodeDecodeError):
        record = None
    if not isinstance(record, dict) or record.get("id") != client_id:
        raise AccessError(f"A client access record needs manual review: {path.name}")
    return record


def write_record(data: str, record: dict[str, Any]) -> None:
    text = json.dumps(record, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    private_write(record_path(data, record["id"]), text.encode("utf-8"))


def remove_record(data: str, client_id: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        os.unlink(record_path(data, client_id))


def all_records(data: str) -> list[dict[str, Any]]:
    """Every record, newest first; a data folder without client access has none."""
    folder = records_folder(data)
    try:
        names = sorted(os.listdir(folder))
    except FileNotFoundError:
        return []
    records = []
    for name in names:
        if not name.endswith(_RECORD_SUFFIX):
            continue
        record = read_record(data, name[: -len(_RECORD_SUFFIX)])
        if record is not None:
            records.append(record)
    records.sort(key=lambda record: record.get("created", 0) if isinstance(record.get("created"), int) else 0,
                 reverse=True)
    return records


def record_keys_file(record: dict[str, Any]) -> Path:
    """The authorized_keys file a record names (never the session's HOME)."""
    path = record.get("authorized_keys")
    if not isinstance(path, str) or not path.startswith("/") or not path.endswith("/.ssh/authorized_keys"):
        raise AccessError(f"A client access record needs manual review: {record.get('id')}.json")
    return Path(path)


# --- authorized_keys ---------------------------------------------------------------


def _read_keys(path: Path) -> bytes:
    refuse_symlink(path.parent)
    refuse_symlink(path)
    try:
        return path.read_bytes()
    except FileNotFoundError:
        return b""


def _last_field(line: bytes) -> bytes | None:
    """The line's last field.  Fields are separated by runs of ASCII blanks
    (space, tab, CR, vertical tab, form feed: what bytes.split() splits on),
    so a line edited on a system that ends lines with CRLF still ends with
    its client's comment.  The uninstaller finds a client's lines by the same
    rule; tests/support/authorized-keys-forms.json holds both to it."""
    fields = line.split()
    return fields[-1] if fields else None


def client_comment(client_id: str) -> str:
    return COMMENT_PREFIX + client_id


def _without_client(text: bytes, client_id: str) -> bytes:
    comment = client_comment(client_id).encode()
    return b"\n".join(line for line in text.split(b"\n") if _last_field(line) != comment)


def _write_keys(path: Path, before: bytes, after: bytes) -> None:
    if after != before:
        private_folder(path.parent)
        private_write(path, after)


def rewrite_client_lines(path: Path, rewrite: Callable[[str, bytes], bytes]) -> bool:
    """Passes every client's line (without its line feed) through
    `rewrite(client_id, line)`; lines of others stay as they are.  Writes only
    when a line changed, and says whether one did.  The caller holds the
    access lock."""
    before = _read_keys(path)
    prefix = COMMENT_PREFIX.encode()
    lines = []
    for line in before.split(b"\n"):
        field = _last_field(line)
        if field is not None and field.startswith(prefix):
            line = rewrite(field[len(prefix):].decode("utf-8", "replace"), line)
        lines.append(line)
    after = b"\n".join(lines)
    _write_keys(path, before, after)
    return after != before


def replace_client_lines(path: Path, client_id: str, new_line: str | None) -> None:
    """Drops every line of the client and, when given, adds `new_line`.

    Lines of others stay as they are; the caller holds the access lock.
    """
    before = _read_keys(path)
    after = _without_client(before, client_id)
    if new_line is not None:
        if after and not after.endswith(b"\n"):
            after += b"\n"
        after += new_line.encode("utf-8")
    _write_keys(path, before, after)


# --- revocation --------------------------------------------------------------------


def revoke(data: str, client_id: str) -> None:
    """Withdraws a client under the access lock (see `revoke_locked`)."""
    with access_lock(data, create=False):
        revoke_locked(data, client_id)


def revoke_locked(data: str, client_id: str) -> None:
    """Drops the client's key lines, then marks its record "revoked".

    The lines go first so that, whatever fails after, the key no longer
    reaches anything.  The caller holds the access lock.
    """
    record = read_record(data, client_id)
    if record is None:
        raise AccessError(UNKNOWN_CLIENT)
    replace_client_lines(record_keys_file(record), client_id, None)
    if record.get("state") != REVOKED:
        record["state"] = REVOKED
        write_record(data, record)
