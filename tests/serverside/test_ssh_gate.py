"""The SSH gate run as sshd runs it: the forced command of a key line through
the shell, with the account's HOME and the client's SSH_ORIGINAL_COMMAND."""

import base64
import json
import subprocess
import time

import pytest
from access_helpers import MCP_START, client_public_key, enrollment_line, forced_command, run_forced_command

@pytest.fixture
def pending(server, app_zip, tmp_path):
    """A created client: its id and its one-time key line."""
    client_id = server.create_ok(tmp_path / "download.zip", app_zip)["id"]
    [line] = server.key_lines(client_id)
    return client_id, line


@pytest.fixture
def enrolled(server, pending, tmp_path):
    """An enrolled client: its id and its identity key line."""
    client_id, one_time = pending
    result = run_forced_command(one_time, stdin=enrollment_line(client_public_key(tmp_path / "client")))
    assert result.returncode == 0, result.stderr
    [line] = server.key_lines(client_id)
    return client_id, line


def assert_refused(result, message):
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode() == f"Quendra: {message}\n"


def test_enrollment_swaps_the_one_time_key_for_the_identity_key(server, pending, tmp_path):
    client_id, one_time = pending
    public_key = client_public_key(tmp_path / "client")
    result = run_forced_command(one_time, stdin=enrollment_line(public_key))
    assert (result.returncode, result.stdout, result.stderr) == (0, b'{"ok":true}\n', b"")

    assert server.states() == {client_id: "active"}
    [identity] = server.key_lines(client_id)
    assert identity.startswith('restrict,command="/usr/bin/python3 -B -E -s ') and "expiry-time" not in identity
    assert " identity --data '" + str(server.data) + "' --id " + client_id in identity
    # The comment the client sent is dropped; the line ends with the client's mark.
    assert identity.split()[-3:] == [*public_key.split()[:2], f"quendra-client:{client_id}"]
    assert server.authorized_keys.read_text() == identity + "\n"

    # The one-time key works once.
    before = server.snapshot()
    again = run_forced_command(one_time, stdin=enrollment_line(client_public_key(tmp_path / "other")))
    assert_refused(again, "This one-time setup key has already been used.")
    assert server.snapshot() == before

    # The identity key reaches the MCP service of the data folder, whatever HOME says.
    result = run_forced_command(identity, stdin=MCP_START)
    assert result.returncode == 0, result.stderr
    replies = [json.loads(line) for line in result.stdout.splitlines()]
    assert [reply["id"] for reply in replies] == [1, 2]
    assert replies[1]["result"]["tools"]


def test_forced_commands_survive_quotes_and_spaces_in_the_data_folder(server, app_zip, tmp_path):
    server.data = tmp_path / "Ana's \"Quendra\" $HOME `data` \\\" \\" / "end\\"
    client_id = server.create_ok(tmp_path / "download.zip", app_zip)["id"]
    [one_time] = server.key_lines(client_id)
    result = run_forced_command(one_time, stdin=enrollment_line(client_public_key(tmp_path / "client")))
    assert result.returncode == 0, result.stderr
    [identity] = server.key_lines(client_id)
    result = run_forced_command(identity, "quendra-revoke")
    assert result.returncode == 0, result.stderr
    assert server.states() == {client_id: "revoked"}


def bad_enrollment_requests(folder):
    key = client_public_key(folder)
    kind, blob, _ = key.split(" ", 2)
    rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 me@mac"
    longer_blob = base64.b64encode(base64.b64decode(blob) + b"\0").decode()
    return [
        (b"", "The enrollment request is not a JSON object."),
        (b"not json\n", "The enrollment request is not a JSON object."),
        (b"[]\n", "The enrollment request has no public key."),
        (b'{"publicKey":5}\n', "The enrollment request has no public key."),
        (b"\xff\xfe\n", "The enrollment request is not a JSON object."),
        (b"[" * 5000 + b"\n", "The enrollment request is not a JSON object."),
        (b'{"key":"x"}\n', "The enrollment request has no public key."),
        (b'{"publicKey":"' + b"A" * 20000 + b'"}\n', "The enrollment request is too large."),
        (enrollment_line(rsa), "The public key is not an ssh-ed25519 key line."),
        (enrollment_line(f"{kind}  {blob}"), "The public key is not an ssh-ed25519 key line."),
        (enrollment_line(f'command="/bin/sh" {kind} {blob}'), "The public key is not an ssh-ed25519 key line."),
        (enrollment_line(f"{kind} {blob[:40]}\n{blob[40:]}"), "The public key is not an ssh-ed25519 key line."),
        (enrollment_line(f"{kind} {longer_blob}"), "The public key is not an ssh-ed25519 key line."),
        (enrollment_line(f"{kind} {blob} x\nssh-ed25519 {blob} injected"),
         "The public key's comment holds characters that are not allowed."),
        (enrollment_line(f"{kind} {blob} x\rnext"), "The public key's comment holds characters that are not allowed."),
        (enrollment_line(f"{kind} {blob} nul\0"), "The public key's comment holds characters that are not allowed."),
        (enrollment_line(f"{kind} {blob} "), "The public key's comment holds characters that are not allowed."),
    ]


def test_bad_enrollment_requests_change_nothing(server, pending, tmp_path):
    client_id, one_time = pending
    before = server.snapshot()
    for request, message in bad_enrollment_requests(tmp_path / "client"):
        assert_refused(run_forced_command(one_time, stdin=request), message)
    assert server.snapshot() == before
    assert server.states() == {client_id: "pending"}


def test_an_expired_or_revoked_one_time_key_enrolls_nothing(server, pending, tmp_path):
    client_id, one_time = pending
    request = enrollment_line(client_public_key(tmp_path / "client"))
    record_file = server.records / f"{client_id}.json"
    record = server.record(client_id)
    record["expires"] = int(time.time())
    record_file.write_text(json.dumps(record))
    before = server.snapshot()
    assert_refused(run_forced_command(one_time, stdin=request),
                   "This one-time setup key has expired. Create a new download on the server.")
    assert server.snapshot() == before

    # It may still revoke its client (the client's uninstaller tries it last).
    result = run_forced_command(one_time, "quendra-revoke")
    assert (result.returncode, result.stdout) == (0, b'{"ok":true}\n')
    assert server.states() == {client_id: "revoked"} and server.key_lines(client_id) == []
    before = server.snapshot()
    assert_refused(run_forced_command(one_time, stdin=request), "This client's access was revoked.")
    assert server.snapshot() == before


def test_keys_run_nothing_but_their_services(server, enrolled, app_zip, tmp_path):
    client_id, identity = enrolled
    second = server.create_ok(tmp_path / "second.zip", app_zip)["id"]
    [one_time] = server.key_lines(second)
    before = server.snapshot()
    for line, command, message in [
        (one_time, "quendra-web", "The one-time setup key can only enroll this client."),
        (one_time, "/bin/sh", "The one-time setup key can only enroll this client."),
        (identity, "", "Quendra does not offer this command over SSH."),
        (identity, "bash -i", "Quendra does not offer this command over SSH."),
        (identity, "quendra-web ", "Quendra does not offer this command over SSH."),
        (identity, "QUENDRA-REVOKE", "Quendra does not offer this command over SSH."),
        (identity, "quendra-revoke; rm -rf ~", "Quendra does not offer this command over SSH."),
    ]:
        assert_refused(run_forced_command(line, command), message)
    assert server.snapshot() == before

    # A command line the gate does not expect is refused before anything runs.
    broken = identity.replace(f"--id {client_id}", f"--id {client_id.upper()}")
    result = run_forced_command(broken)
    assert result.returncode == 2 and result.stderr.startswith(b"Usage: ")


def test_a_revoked_client_reaches_nothing(server, enrolled):
    client_id, identity = enrolled
    result = run_forced_command(identity, "quendra-revoke")
    assert (result.returncode, result.stdout, result.stderr) == (0, b'{"ok":true}\n', b"")
    assert server.states() == {client_id: "revoked"} and server.key_lines(client_id) == []

    before = server.snapshot()
    for command in (None, "quendra-web", "quendra-revoke"):
        assert_refused(run_forced_command(identity, command, stdin=MCP_START), "This client's access was revoked.")
    assert server.snapshot() == before


def test_revocation_ends_a_running_mcp_session(server, enrolled):
    client_id, identity = enrolled
    session = subprocess.Popen(["/bin/bash", "-c", forced_command(identity)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env={"PATH": "/usr/bin:/bin"})
    try:
        session.stdin.write(MCP_START)
        session.stdin.flush()
        assert json.loads(session.stdout.readline())["id"] == 1
        assert server.revoke(client_id).returncode == 0
        assert session.wait(timeout=120) == 1
        assert session.stderr.read() == b"Quendra: This client's access was revoked.\n"
    finally:
        session.kill()
        session.wait()


def web_request(method="GET", path="/graph?view=all", headers=None, body=b""):
    envelope = {"method": method, "path": path, "headers": headers or {}, "body": base64.b64encode(body).decode()}
    return json.dumps(envelope, separators=(",", ":")).replace("/", "\\/").encode() + b"\n"


def web(identity, request):
    result = run_forced_command(identity, "quendra-web", stdin=request)
    assert result.returncode == 0, result.stderr
    reply = json.loads(result.stdout)
    assert set(reply) == {"status", "headers", "body"}
    assert not {"content-length", "connection", "transfer-encoding"} & {name.lower() for name in reply["headers"]}
    assert "\n" not in reply["body"]
    return reply["status"], reply["headers"], base64.b64decode(reply["body"], validate=True)


def test_web_requests_reach_the_workspace(enrolled, workspace):
    _, identity = enrolled
    status, headers, body = web(identity, web_request())
    assert (status, body) == (200, b"<h1>Graph</h1>")
    assert headers["Content-Type"] == "text/html; charset=utf-8" and headers["X-Frame-Options"] == "DENY"

    payload = bytes(range(256))
    status, headers, body = web(identity, web_request(
        "POST", "/api/memories", {"Content-Type": "application/octet-stream", "X-Quendra-UI": "1"}, payload))
    echo = json.loads(body)
    assert status == 201 and echo["body"].encode("latin-1") == payload
    assert (echo["contentType"], echo["ui"], echo["host"]) == ("application/octet-stream", "1",
                                                                f"127.0.0.1:{workspace.port}")

    assert web(identity, web_request(path="/chunked"))[::2] == (200, b"first second")
    assert web(identity, web_request(path="/missing"))[::2] == (404, b"no such page")


def test_bad_web_requests_are_refused(server, enrolled, workspace):
    _, identity = enrolled
    before = server.snapshot()
    for request, message in [
        (b"not json\n", "The web request is not a JSON object."),
        (b"[1]\n", "The web request is not a JSON object."),
        (b"[" * 5000 + b"\n", "The web request is not a JSON object."),
        (web_request(method="PUT"), "The web request's method must be GET or POST."),
        (web_request(method="get"), "The web request's method must be GET or POST."),
        (web_request(path="graph"), "The web request's path is not valid."),
        (web_request(path="//evil.example/x"), "The web request's path is not valid."),
        (web_request(path="/a b"), "The web request's path is not valid."),
        (web_request(path="/a\r\nX-Injected: 1"), "The web request's path is not valid."),
        (web_request(headers={"X-Quendra-UI": "1\r\nX-Injected: 1"}), "The web request's headers are not valid."),
        (web_request(headers={"Bad Name": "1"}), "The web request's headers are not valid."),
        (web_request().replace(b'"headers":{}', b'"headers":[]'), "The web request's headers are not valid."),
        (web_request().replace(b'"body":""', b'"body":"YQ"'), "The web request's body is not standard Base64."),
        (web_request().replace(b'"body":""', b'"body":"YQ==\\n"'), "The web request's body is not standard Base64."),
        (web_request().replace(b',"body":""', b""), "The web request's body is missing."),
        (b"{" + b" " * (3 * 1024 * 1024) + b"}\n", "The web request is too large."),
    ]:
        assert_refused(run_forced_command(identity, "quendra-web", stdin=request), message)
    assert server.snapshot() == before

    workspace.stop()
    result = run_forced_command(identity, "quendra-web", stdin=web_request())
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.startswith(f"Quendra: The Workspace did not answer on port {workspace.port}".encode())
