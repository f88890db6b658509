"""The configured client download: the client app of the server's resources
with `Connection.quendraclient` beside it.

The connection file is the client's profile JSON with the one-time private
key in `bootstrap`.  That key exists on the server only while the download is
made: ssh-keygen writes it into a private temporary folder that is removed
at once, and the archive goes to a temporary file beside the destination and
is renamed into place only when the client's record and key line exist.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time
import zipfile
import zlib
from dataclasses import dataclass
from pathlib import Path, PurePosixPath

from app.services import access_inputs
from app.services.access_store import AccessError

SSH_KEYGEN = "/usr/bin/ssh-keygen"
CONNECTION_FILE = "Connection.quendraclient"
DEFAULT_HOST_KEY_FILE = "/etc/ssh/ssh_host_ed25519_key.pub"
HOST_KEY_FILE_VARIABLE = "QUENDRA_SSH_HOST_KEY_FILE"
_KEYGEN_TIMEOUT = 30
_COPY_CHUNK = 1024 * 1024
# What unzip makes of the connection file: a regular file only its owner reads.
_CONNECTION_MODE = stat.S_IFREG | 0o600


@dataclass(frozen=True)
class OneTimeKey:
    private_key: str  # OpenSSH private-key text
    public_key: str  # "ssh-ed25519 BASE64"


def server_host_key() -> str:
    """The server's Ed25519 host key as `ssh-ed25519 BASE64`, the key the
    client pins."""
    path = os.environ.get(HOST_KEY_FILE_VARIABLE) or DEFAULT_HOST_KEY_FILE
    try:
        with open(path, encoding="utf-8") as file:
            return access_inputs.host_key_line(file.read())
    except (OSError, UnicodeDecodeError, access_inputs.InputError) as error:
        raise AccessError(
            f"Could not read the server's SSH host key ({path}). Enable Remote Login and try again."
        ) from error


def make_one_time_key() -> OneTimeKey:
    folder = tempfile.mkdtemp(prefix="quendra-one-time-")
    try:
        key = Path(folder) / "key"
        try:
            result = subprocess.run(
                [SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", str(key)],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=_KEYGEN_TIMEOUT,
            )
        except (OSError, subprocess.TimeoutExpired) as error:
            raise AccessError(f"Could not make the one-time key: {error}") from error
        if result.returncode != 0:
            reason = result.stderr.decode("utf-8", "replace").strip()
            raise AccessError(f"Could not make the one-time key: {reason}")
        public = key.with_name("key.pub").read_text(encoding="ascii")
        return OneTimeKey(key.read_text(encoding="ascii"), access_inputs.host_key_line(public))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def profile_json(profile: dict) -> bytes:
    """Compact JSON with every "/" written as "\\/", as the client writes it."""
    text = json.dumps(profile, separators=(",", ":"), ensure_ascii=False)
    # A "/" can only stand inside a string, so this touches nothing else.
    return text.replace("/", "\\/").encode("utf-8")


def _app_folder(names: list[str]) -> PurePosixPath:
    """The folder holding the shallowest `.app` of the archive."""
    best: PurePosixPath | None = None
    for name in names:
        parts = PurePosixPath(name).parts
        folders = parts if name.endswith("/") else parts[:-1]
        depth = next((i for i, part in enumerate(folders) if part.endswith(".app")), None)
        if depth is not None and (best is None or depth < len(best.parts)):
            best = PurePosixPath(*parts[:depth])
    if best is None:
        raise AccessError("The client app archive holds no app.")
    return best


def _copy_entry(source: zipfile.ZipFile, target: zipfile.ZipFile, entry: zipfile.ZipInfo) -> None:
    # A fresh ZipInfo keeps the name, time, Unix mode (external attributes,
    # symbolic links included) and compression, and drops extra fields that
    # described the old archive's layout.
    copy = zipfile.ZipInfo(entry.filename, entry.date_time)
    copy.create_system = entry.create_system
    copy.external_attr = entry.external_attr
    copy.compress_type = entry.compress_type
    copy.comment = entry.comment
    copy.file_size = entry.file_size
    if entry.is_dir():
        target.writestr(copy, b"")
        return
    with source.open(entry) as reader, target.open(copy, "w", force_zip64=entry.file_size >= zipfile.ZIP64_LIMIT) as writer:
        shutil.copyfileobj(reader, writer, _COPY_CHUNK)


def _write_archive(app_zip: str, connection: bytes, file: object) -> None:
    try:
        source = zipfile.ZipFile(app_zip)
    except (OSError, zipfile.BadZipFile) as error:
        raise AccessError(f"Could not read the client app archive {app_zip}: {error}") from error
    with source, zipfile.ZipFile(file, "w", zipfile.ZIP_DEFLATED) as target:
        entries = source.infolist()
        connection_name = str(_app_folder([entry.filename for entry in entries]) / CONNECTION_FILE)
        try:
            for entry in entries:
                if entry.filename != connection_name:
                    _copy_entry(source, target, entry)
        except (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError) as error:
            raise AccessError(f"Could not read the client app archive {app_zip}: {error}") from error
        info = zipfile.ZipInfo(connection_name, time.localtime()[:6])
        info.create_system = 3  # Unix, so that unzip applies the mode
        info.external_attr = _CONNECTION_MODE << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        target.writestr(info, connection)


class PendingArchive:
    """The download written to a private temporary file beside `output`;
    `publish` renames it into place, and closing removes what was not
    published."""

    def __init__(self, output: str, app_zip: str, connection: bytes) -> None:
        self.output = os.path.abspath(output)
        folder, name = os.path.split(self.output)
        if os.path.isdir(self.output):
            raise AccessError(f"The download destination is a folder: {self.output}")
        try:
            fd, self.temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".partial", dir=folder)
        except OSError as error:
            raise AccessError(f"Could not write the download {self.output}: {error.strerror}") from error
        try:
            with os.fdopen(fd, "w+b") as file:
                _write_archive(app_zip, connection, file)
                file.flush()
                os.fsync(file.fileno())
        except OSError as error:
            self.close()
            raise AccessError(f"Could not write the download {self.output}: {error.strerror or error}") from error
        except BaseException:
            self.close()
            raise

    def publish(self) -> None:
        try:
            os.replace(self.temporary, self.output)
        except OSError as error:
            raise AccessError(f"Could not write the download {self.output}: {error.strerror}") from error
        self.temporary = None

    def close(self) -> None:
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.temporary)
            self.temporary = None

    def __enter__(self) -> "PendingArchive":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()
