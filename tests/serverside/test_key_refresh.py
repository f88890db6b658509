"""A server app that moved: the key lines of its clients still name the old
interpreter and gate, and the server process's start brings them back to the
app that runs (app.services.key_refresh, run here in-process)."""

import json
import os

import pytest
from access_helpers import (
    MCP_START,
    PAYLOAD,
    PYTHON,
    Server,
    client_public_key,
    enrollment_line,
    forced_command,
    run_forced_command,
)
from app.services import key_refresh
from app.services.access_store import AccessError

OLD_PYTHON = "/Applications/Old Place/runtime/python/bin/python3"
OLD_GATE = "/Applications/Old Place/payload/ssh_gate.py"
# The user's own lines, before and after those of the clients; the last one
# has no line feed.
OTHER_BEFORE = (
    b"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwn ana@laptop\n"
    b"# an old key, quendra-client:not-a-line-of-ours\n"
)
OTHER_AFTER = (
    b'command="/usr/local/bin/backup --id x",no-pty ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0 '
    b"quendra-client:0f8fad5b-d9cb-469f-a165-70867728950e\n"
    b'command="echo \\"quendra-client:x\\"" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh1 backup@nas'
)


def moved(line: str) -> str:
    """The line as an earlier copy of the server app in "Old Place" wrote it."""
    command = forced_command(line)
    stale = command.replace(PYTHON, "'" + OLD_PYTHON + "'", 1).replace(str(PAYLOAD / "ssh_gate.py"),
                                                                      "'" + OLD_GATE + "'", 1)
    return line.replace(command.replace('"', '\\"'), stale.replace('"', '\\"'))


@pytest.fixture
def account(server, app_zip, tmp_path, monkeypatch):
    """A data folder whose name needs every kind of quoting, with an enrolled
    and a pending client, the user's own lines, and a client of another data
    folder, all written by the app in "Old Place"."""
    monkeypatch.setenv("HOME", str(server.home))
    server.data = tmp_path / "Ana's \"Quendra\" $HOME `data` \\\" \\" / "end\\"
    enrolled = server.create_ok(tmp_path / "enrolled.zip", app_zip)["id"]
    [one_time] = server.key_lines(enrolled)
    result = run_forced_command(one_time, stdin=enrollment_line(client_public_key(tmp_path / "client")))
    assert result.returncode == 0, result.stderr
    pending = server.create_ok(tmp_path / "pending.zip", app_zip)["id"]
    other = Server(tmp_path / "Other Data", server.home, server.host_key_file, server.tmp, server.workspace_port)
    other_client = other.create_ok(tmp_path / "other.zip", app_zip)["id"]

    current = server.authorized_keys.read_text()
    stale = "".join(moved(line) + "\n" for line in current.splitlines())
    server.authorized_keys.write_bytes(OTHER_BEFORE + stale.encode() + OTHER_AFTER)
    return server, current, {"enrolled": enrolled, "pending": pending, "other": other_client}


def test_lines_of_the_data_folder_name_the_running_app_again(account, tmp_path):
    server, current, clients = account
    [identity] = server.key_lines(clients["enrolled"])
    refused = run_forced_command(identity, stdin=MCP_START)
    assert refused.returncode == 127 and b"No such file or directory" in refused.stderr
    [other_before] = server.key_lines(clients["other"])

    assert key_refresh.refresh(str(server.data)) is True

    # Every line of the data folder is as this app writes it; nothing else moved.
    expected = "".join((moved(line) if clients["other"] in line else line) + "\n" for line in current.splitlines())
    assert server.authorized_keys.read_bytes() == OTHER_BEFORE + expected.encode() + OTHER_AFTER
    assert server.key_lines(clients["other"]) == [other_before]
    assert os.stat(server.authorized_keys).st_mode & 0o777 == 0o600

    # The enrolled client reaches its MCP service, the pending one enrolls.
    [identity] = server.key_lines(clients["enrolled"])
    result = run_forced_command(identity, stdin=MCP_START)
    assert result.returncode == 0, result.stderr
    assert [json.loads(line)["id"] for line in result.stdout.splitlines()] == [1, 2]
    [one_time] = server.key_lines(clients["pending"])
    assert "expiry-time=" in one_time
    result = run_forced_command(one_time, stdin=enrollment_line(client_public_key(tmp_path / "second")))
    assert result.returncode == 0, result.stderr


def test_nothing_is_written_when_nothing_changed(account):
    server, _, _ = account
    assert key_refresh.refresh(str(server.data)) is True
    before = os.stat(server.authorized_keys)
    assert key_refresh.refresh(str(server.data)) is False
    after = os.stat(server.authorized_keys)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def test_a_linked_authorized_keys_is_refused_and_left_alone(account, tmp_path):
    server, _, _ = account
    target = tmp_path / "elsewhere"
    server.authorized_keys.rename(target)
    server.authorized_keys.symlink_to(target)
    before = target.read_bytes()
    with pytest.raises(AccessError, match="symbolic link"):
        key_refresh.refresh(str(server.data))
    assert target.read_bytes() == before


def test_a_data_folder_without_clients_has_nothing_to_refresh(server, monkeypatch):
    monkeypatch.setenv("HOME", str(server.home))
    server.data.mkdir(parents=True)
    assert key_refresh.refresh(str(server.data)) is False
    assert not server.authorized_keys.exists()
