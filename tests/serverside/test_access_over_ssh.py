"""A client's whole life through a real sshd, as the client programs live it:
download, enrollment with the one-time key, MCP and the Workspace with the
identity key, revocation."""

import base64
import json
import os
import shlex
import shutil
import subprocess

import pytest
from access_helpers import MCP_START, Server, connection_profile, forced_command
from server_fixture import RESOURCES, kill_leftovers, start_server
from sshd_server import SSH, SSH_KEYGEN, ssh_client_arguments

# How long a test waits for an SSH exchange before it fails: a loaded machine
# with many sessions at once may take minutes; one that answers returns at once.
TIMEOUT = 180


class Client:
    """The client side: what it imported from the download and its own key."""

    def __init__(self, download, folder):
        self.profile = connection_profile(download)
        folder.mkdir(mode=0o700)
        self.one_time = folder / "one-time"
        self.one_time.write_text(self.profile["bootstrap"])
        self.one_time.chmod(0o600)
        # The pinned host key comes from the download, not from the test server.
        self.known_hosts = folder / "known_hosts"
        self.known_hosts.write_text(f"[{self.profile['host']}]:{self.profile['port']} {self.profile['hostKey']}\n")
        self.identity = folder / "identity"
        subprocess.run([SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-f", str(self.identity)], check=True)
        printed = subprocess.run([SSH_KEYGEN, "-y", "-f", str(self.identity)], capture_output=True, text=True,
                                 check=True)
        self.public_key = printed.stdout.strip()

    def ssh(self, key, command=None, stdin=b""):
        arguments = ssh_client_arguments(self.profile["port"], self.profile["user"], key, self.known_hosts,
                                         self.profile["host"])
        return subprocess.run([SSH, *arguments, *([command] if command else [])], input=stdin,
                              capture_output=True, timeout=TIMEOUT)

    def enroll(self):
        request = json.dumps({"publicKey": self.public_key}, separators=(",", ":")).replace("/", "\\/")
        return self.ssh(self.one_time, stdin=request.encode() + b"\n")


def ok(result):
    assert result.returncode == 0, result.stderr.decode()
    reply = json.loads(result.stdout)
    return reply["ok"] is True


@pytest.fixture
def account(ssh_server, workspace, tmp_path):
    """The server account of the test sshd, its data under "Application Support"."""
    (tmp_path / "tmp").mkdir()
    return Server(tmp_path / "Library" / "Application Support" / "Quendra", ssh_server.home,
                  ssh_server.host_key_file, tmp_path / "tmp", workspace.port)


def test_a_client_from_download_to_revocation(ssh_server, account, app_zip, tmp_path):
    download = tmp_path / "Quendra-Client-Configured.zip"
    account.create_ok(download, app_zip, port=str(ssh_server.port), user=ssh_server.user)
    client = Client(download, tmp_path / "client")
    client_id = client.profile["id"]
    assert account.states() == {client_id: "pending"}

    assert ok(client.enroll())
    assert account.states() == {client_id: "active"}
    second = client.enroll()
    assert second.returncode == 255 and b"Permission denied" in second.stderr

    # The client's connection test: initialize, then tools/list.
    mcp = client.ssh(client.identity, stdin=(
        b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",'
        b'"capabilities":{},"clientInfo":{"name":"Quendra Mac Client","version":"0.1.3"}}}\n'
        b'{"jsonrpc":"2.0","method":"notifications\\/initialized"}\n'
        b'{"jsonrpc":"2.0","id":2,"method":"tools\\/list"}\n'))
    assert mcp.returncode == 0, mcp.stderr
    replies = [json.loads(line) for line in mcp.stdout.splitlines()]
    assert [reply["id"] for reply in replies] == [1, 2]
    assert "error" not in replies[1] and len(replies[1]["result"]["tools"]) >= 1

    # The workspace gateway's request.
    envelope = b'{"method":"GET","path":"\\/graph?view=all","headers":{},"body":""}\n'
    web = client.ssh(client.identity, "quendra-web", envelope)
    assert web.returncode == 0, web.stderr
    reply = json.loads(web.stdout)
    assert reply["status"] == 200 and base64.b64decode(reply["body"], validate=True) == b"<h1>Graph</h1>"

    # The bridge's revoke mode: the identity key first.
    assert ok(client.ssh(client.identity, "quendra-revoke"))
    assert account.states() == {client_id: "revoked"}
    for key, command in [(client.identity, None), (client.identity, "quendra-web"),
                         (client.identity, "quendra-revoke"), (client.one_time, None)]:
        refused = client.ssh(key, command, envelope)
        assert (refused.returncode, refused.stdout) == (255, b""), refused.stderr
    assert account.key_lines(client_id) == []


def test_a_download_never_used_is_revoked_with_its_one_time_key(ssh_server, account, app_zip, tmp_path):
    kept = account.create_ok(tmp_path / "kept.zip", app_zip, port=str(ssh_server.port), user=ssh_server.user)
    download = tmp_path / "download.zip"
    account.create_ok(download, app_zip, port=str(ssh_server.port), user=ssh_server.user)
    client = Client(download, tmp_path / "client")

    # No identity enrolled: the server refuses it, then the one-time key revokes.
    assert client.ssh(client.identity, "quendra-revoke").returncode == 255
    assert ok(client.ssh(client.one_time, "quendra-revoke"))
    assert account.states() == {kept["id"]: "pending", client.profile["id"]: "revoked"}
    assert client.enroll().returncode == 255
    assert len(account.key_lines(kept["id"])) == 1


def test_many_clients_enroll_at_once(ssh_server, account, app_zip, tmp_path):
    clients = []
    for i in range(12):
        download = tmp_path / f"download-{i}.zip"
        account.create_ok(download, app_zip, port=str(ssh_server.port), user=ssh_server.user)
        clients.append(Client(download, tmp_path / f"client-{i}"))
    processes = []
    for client in clients:
        request = json.dumps({"publicKey": client.public_key}).encode() + b"\n"
        arguments = ssh_client_arguments(ssh_server.port, ssh_server.user, client.one_time, client.known_hosts)
        process = subprocess.Popen([SSH, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        processes.append((process, request))
    for process, request in processes:
        stdout, stderr = process.communicate(request, timeout=TIMEOUT)
        assert (process.returncode, stdout) == (0, b'{"ok":true}\n'), stderr
    assert set(account.states().values()) == {"active"}
    lines = [line for line in account.key_lines() if line]
    assert sorted(line.split()[-2] for line in lines) == sorted(c.public_key.split()[1] for c in clients)
    assert os.stat(account.authorized_keys).st_mode & 0o777 == 0o600


@pytest.fixture
def packaged_data(tmp_path):
    """The data folder of a packaged server; nothing of that server outlives the test."""
    folder = tmp_path / "Library" / "Application Support" / "Quendra"
    yield folder
    kill_leftovers(folder)


def test_a_download_of_the_packaged_server_reaches_its_workspace(ssh_server, packaged_data, app_zip, tmp_path):
    """What the server app ships, end to end: `create` run by the runtime's
    interpreter from the packaged payload, the gate it writes into the key
    lines, and the Workspace of the packaged server process."""
    data = packaged_data
    running = start_server(data)
    try:
        (tmp_path / "tmp").mkdir()
        account = Server(data, ssh_server.home, ssh_server.host_key_file, tmp_path / "tmp", running.port,
                         python=str(RESOURCES / "runtime" / "python" / "bin" / "python3"),
                         payload=RESOURCES / "payload")
        download = tmp_path / "download.zip"
        account.create_ok(download, app_zip, port=str(ssh_server.port), user=ssh_server.user)
        client = Client(download, tmp_path / "client")
        [line] = account.key_lines(client.profile["id"])
        assert f'command="{account.python} -B -E -s {RESOURCES}/payload/ssh_gate.py one-time ' in line

        assert ok(client.enroll())
        memory = "The packaged server remembers the lighthouse"
        store = client.ssh(client.identity, stdin=(
            b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
            + json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                          "params": {"name": "store_memory", "arguments": {"content": memory}}}).encode() + b"\n"))
        assert store.returncode == 0, store.stderr
        assert json.loads(store.stdout.splitlines()[1])["result"]["isError"] is False

        for envelope in (
            {"method": "GET", "path": "/graph", "headers": {}, "body": ""},
            {"method": "POST", "path": "/ask", "headers": {"Content-Type": "application/x-www-form-urlencoded"},
             "body": base64.b64encode(b"q=lighthouse").decode()},
        ):
            web = client.ssh(client.identity, "quendra-web", json.dumps(envelope).encode() + b"\n")
            assert web.returncode == 0, web.stderr
            reply = json.loads(web.stdout)
            assert reply["status"] == 200 and "Content-Length" not in reply["headers"], reply
            assert memory in base64.b64decode(reply["body"], validate=True).decode()
    finally:
        assert running.stop() == 0, running.stderr


def test_clients_reach_the_server_app_after_it_moved(ssh_server, account, app_zip, tmp_path):
    """Moving (or reinstalling) the server app takes away the interpreter and
    gate its clients' key lines name; the next start of the server process
    points them at the app that runs."""
    old = tmp_path / "Old Place" / "Resources"
    shutil.copytree(RESOURCES, old, symlinks=True)
    account.python, account.payload = str(old / "runtime" / "python" / "bin" / "python3"), old / "payload"
    clients = []
    for name in ("enrolled", "pending"):
        download = tmp_path / f"{name}.zip"
        account.create_ok(download, app_zip, port=str(ssh_server.port), user=ssh_server.user)
        clients.append(Client(download, tmp_path / name))
    enrolled, pending = clients
    assert ok(enrolled.enroll())
    with account.authorized_keys.open("a") as keys:
        keys.write("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwn ana@laptop\n")

    new = tmp_path / "New Place"
    (tmp_path / "Old Place").rename(new)
    account.python, account.payload = str(new / "Resources" / "runtime" / "python" / "bin" / "python3"), \
        new / "Resources" / "payload"
    refused = enrolled.ssh(enrolled.identity, stdin=MCP_START)
    assert refused.returncode == 127 and b"No such file or directory" in refused.stderr

    try:
        for start in ("moved", "again"):
            before = os.stat(account.authorized_keys)
            server = start_server(account.data, new / "Resources", HOME=str(ssh_server.home))
            assert server.stop() == 0 and server.stderr == ""
            after = os.stat(account.authorized_keys)
            # A second start finds nothing to change and writes nothing.
            assert ((after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)) == (start == "again")
    finally:
        kill_leftovers(account.data)
    lines = account.key_lines()
    for line in lines[:-2]:
        words = shlex.split(forced_command(line))
        assert (words[0], words[4]) == (f"{new}/Resources/runtime/python/bin/python3",
                                        f"{new}/Resources/payload/ssh_gate.py")
    assert lines[-2:] == ["ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOwn ana@laptop", ""]

    mcp = enrolled.ssh(enrolled.identity, stdin=MCP_START)
    assert mcp.returncode == 0, mcp.stderr
    assert [json.loads(line)["id"] for line in mcp.stdout.splitlines()] == [1, 2]
    envelope = b'{"method":"GET","path":"/graph?view=all","headers":{},"body":""}\n'
    web = enrolled.ssh(enrolled.identity, "quendra-web", envelope)
    assert web.returncode == 0 and json.loads(web.stdout)["status"] == 200, web.stderr
    assert ok(pending.enroll())
    for client in clients:
        assert ok(client.ssh(client.identity, "quendra-revoke"))
    assert set(account.states().values()) == {"revoked"}

