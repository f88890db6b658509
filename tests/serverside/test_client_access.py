"""The client-access commands as the server app runs them: create, list, revoke."""

import json
import os
import stat
import subprocess
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest
from access_helpers import APP, APP_PROGRAM, PAYLOAD, UUID, connection_text, login_name
from app.services import access_store

FORMS = Path(__file__).resolve().parents[1] / "support" / "authorized-keys-forms.json"

PROFILE_KEYS = ["version", "id", "label", "host", "user", "port", "hostKey", "expires", "bootstrap"]
DAY = 24 * 60 * 60


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def public_key_of(private_key_text, folder):
    key = folder / "one-time"
    key.write_text(private_key_text)
    key.chmod(0o600)
    result = subprocess.run(["/usr/bin/ssh-keygen", "-y", "-f", str(key)], capture_output=True, text=True, check=True)
    return " ".join(result.stdout.split()[:2])


def test_create_writes_the_record_the_key_line_and_the_download(server, app_zip, tmp_path):
    download = tmp_path / "Quendra-Client-Configured.zip"
    label = "Ana's Mac/Büro \u2713"
    before = int(time.time())
    result = server.create(download, app_zip, label=label, host="fe80::1", port="2222")
    assert (result.returncode, result.stderr) == (0, "")

    # The connection file: the profile the client imports, compact, "/" escaped.
    text = connection_text(download).decode()
    profile = json.loads(text)
    assert list(profile) == PROFILE_KEYS
    assert "/" not in text.replace("\\/", "") and "\n" not in text and ": " not in text
    client_id = profile["id"]
    assert UUID.fullmatch(client_id)
    assert (profile["version"], profile["label"], profile["host"], profile["user"], profile["port"]) == (
        1, label, "fe80::1", login_name(), 2222)
    assert profile["hostKey"] == " ".join(server.host_key_file.read_text().split()[:2])
    assert before + DAY <= profile["expires"] <= int(time.time()) + DAY
    assert profile["bootstrap"].startswith("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    assert len(profile["bootstrap"]) < 8192

    # The record, as the uninstaller reads it.
    record_file = server.records / f"{client_id}.json"
    record = json.loads(record_file.read_text())
    assert record["id"] == client_id and record["label"] == label and record["state"] == "pending"
    assert record["expires"] == profile["expires"]
    assert record["authorized_keys"] == f"{server.home}/.ssh/authorized_keys"
    access = server.data / "client-access"
    assert [mode(access), mode(access / "records"), mode(access / "access.lock"), mode(record_file)] == [
        0o700, 0o700, 0o600, 0o600]
    assert server.list() == [{"id": client_id, "label": label, "state": "pending",
                              "expires": profile["expires"], "created": record["created"]}]

    # One key line for the one-time key, routed to enrollment, expiring with it.
    text = server.authorized_keys.read_text()
    assert text.endswith("\n") and text.count("\n") == 1
    [line] = server.key_lines(client_id)
    expiry = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(profile["expires"]))
    assert line.startswith(f'restrict,expiry-time="{expiry}",command="/usr/bin/python3 -B -E -s ')
    assert " one-time --data '" + str(server.data) + "' --id " + client_id in line
    assert line.split()[-3:-1] == public_key_of(profile["bootstrap"], tmp_path).split()
    assert line.split()[-1] == f"quendra-client:{client_id}"

    # The download keeps the client app's modes; the connection file is private.
    assert mode(download) == 0o600
    with zipfile.ZipFile(app_zip) as original, zipfile.ZipFile(download) as archive:
        copied = {info.filename: (info.external_attr, archive.read(info)) for info in archive.infolist()}
        for info in original.infolist():
            assert copied[info.filename] == (info.external_attr, original.read(info))
        assert archive.getinfo("Connection.quendraclient").external_attr >> 16 == stat.S_IFREG | 0o600
    unpacked = tmp_path / "unpacked"
    subprocess.run(["/usr/bin/unzip", "-q", str(download), "-d", str(unpacked)], check=True)
    assert mode(unpacked / APP_PROGRAM) == 0o755
    assert os.readlink(unpacked / APP / "Contents/Resources/Current") == "../MacOS"
    assert mode(unpacked / "Connection.quendraclient") == 0o600

    # The one-time private key lives only in the download.
    assert list(server.tmp.iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
    for content in server.snapshot().values():
        assert b"PRIVATE KEY" not in content


def test_key_lines_of_others_are_kept_byte_for_byte(server, app_zip, tmp_path):
    others = b"# my keys\r\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKH4 me@laptop\n\n\xff not utf-8\tquendra-client:x"
    server.authorized_keys.parent.mkdir(mode=0o755)
    server.authorized_keys.write_bytes(others)
    first = server.create_ok(tmp_path / "a.zip", app_zip)["id"]
    second = server.create_ok(tmp_path / "b.zip", app_zip)["id"]
    assert server.authorized_keys.read_bytes().startswith(others + b"\n")
    assert [len(server.key_lines(first)), len(server.key_lines(second))] == [1, 1]
    assert mode(server.authorized_keys.parent) == 0o700 and mode(server.authorized_keys) == 0o600

    assert server.revoke(first).returncode == 0
    assert server.revoke(second.upper()).returncode == 0
    assert server.authorized_keys.read_bytes() == others + b"\n"
    assert server.states() == {first: "revoked", second: "revoked"}


def test_revoke_finds_every_form_of_a_clients_key_line(server):
    # The uninstaller's revocation runs the same table (tests/uninstaller/RevocationTest.cpp).
    table = json.loads((FORMS).read_text())
    client_id = table["client"]
    server.records.mkdir(parents=True)
    (server.records / f"{client_id}.json").write_text(json.dumps(
        {"id": client_id, "state": "active", "authorized_keys": str(server.authorized_keys)}))
    server.authorized_keys.parent.mkdir()
    for form in table["cases"]:
        server.authorized_keys.write_bytes(form["before"].encode())
        access_store.revoke(str(server.data), client_id)
        assert server.authorized_keys.read_bytes().decode() == form["after"], form["form"]


def test_revoke_withdraws_one_client(server, app_zip, tmp_path):
    kept = server.create_ok(tmp_path / "a.zip", app_zip)["id"]
    gone = server.create_ok(tmp_path / "b.zip", app_zip)["id"]
    kept_line = server.key_lines(kept)

    result = server.revoke(gone)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert server.states() == {kept: "pending", gone: "revoked"}
    assert server.key_lines(gone) == [] and server.key_lines(kept) == kept_line
    # Revoking again changes nothing and still succeeds.
    before = server.snapshot()
    assert server.revoke(gone).returncode == 0
    assert server.snapshot() == before

    for client_id, message in [("0f0e4c1c-8d77-4b8f-9c36-8a2f1b4f4e21", "No client with this ID.\n"),
                               ("not-an-id", "Invalid client ID.\n"), (kept + " ", "Invalid client ID.\n")]:
        result = server.revoke(client_id)
        assert (result.returncode, result.stderr) == (1, message)
    assert server.snapshot() == before


def test_list_of_a_server_without_clients_is_empty(server):
    assert server.list() == []
    assert not server.data.exists()


def label_cases():
    return [
        ("", True),
        ("x" * 100, True),
        ("x" * 101, False),
        ("e\u0301" * 100, True),  # a letter with its combining accent counts once
        ("e\u0301" * 101, False),
        ("\u0301" + "x" * 99, True),  # a mark at the start is a character of its own
        ("\u0301" + "x" * 100, False),
        ("\u2764\ufe0f" * 100, True),  # heart with its emoji variation selector
        ("\u2065\u0301" * 60, False),  # after an unassigned ignorable a mark stands alone
    ]


@pytest.mark.parametrize("label,accepted", label_cases())
def test_label_length_is_counted_in_characters(server, app_zip, tmp_path, label, accepted):
    result = server.create(tmp_path / "out.zip", app_zip, label=label)
    assert result.returncode == (0 if accepted else 1), result.stderr
    if not accepted:
        assert result.stderr == "The client name is too long. Use at most 100 characters.\n"


BAD_CREATE = [
    ({"host": "-server"}, "The server hostname or IP is not valid"),
    ({"host": "[fe80::1]"}, "The server hostname or IP is not valid"),
    ({"host": " mac.local"}, "The server hostname or IP is not valid"),
    ({"host": "mac.local\n"}, "The server hostname or IP is not valid"),
    ({"host": "a" * 254}, "The server hostname or IP is not valid"),
    ({"host": "mac$(reboot)"}, "The server hostname or IP is not valid"),
    ({"port": "0"}, "The SSH port must be a whole number from 1 to 65535."),
    ({"port": "65536"}, "The SSH port must be a whole number from 1 to 65535."),
    ({"port": "22a"}, "The SSH port must be a whole number from 1 to 65535."),
    ({"port": " 22"}, "The SSH port must be a whole number from 1 to 65535."),
    ({"port": ""}, "The SSH port must be a whole number from 1 to 65535."),
    ({"user": "1user"}, "The SSH username is not valid."),
    ({"user": "somebody-else"}, "The SSH username must be the account that runs the server"),
    ({"app_zip": "missing.zip"}, "Could not read the client app archive"),
    ({"app_zip": "not-a-zip"}, "Could not read the client app archive"),
    ({"app_zip": "no-app.zip"}, "The client app archive holds no app."),
    ({"app_zip": "corrupt.zip"}, "Could not read the client app archive"),
    ({"output": "no-such-folder/out.zip"}, "Could not write the download"),
    ({"output": "."}, "The download destination is a folder"),
    ({"host_key": "missing.pub"}, "Could not read the server's SSH host key"),
    ({"host_key": "rsa.pub"}, "Could not read the server's SSH host key"),
    ({"env": {"QUENDRA_WORKSPACE_PORT": "http"}}, "QUENDRA_WORKSPACE_PORT must be a port number"),
    ({"env": {"HOME": "HOME_IS_A_FILE"}}, "Client access failed: Not a directory"),
]


@pytest.mark.parametrize("change,message", BAD_CREATE, ids=[str(case[0])[:40] for case in BAD_CREATE])
def test_bad_create_input_is_refused_and_nothing_is_left(server, app_zip, tmp_path, monkeypatch, change, message):
    (tmp_path / "not-a-zip").write_text("plain text")
    with zipfile.ZipFile(tmp_path / "no-app.zip", "w") as archive:
        archive.writestr("README.txt", "no app here")
    with zipfile.ZipFile(tmp_path / "corrupt.zip", "w", zipfile.ZIP_STORED) as archive:
        archive.writestr(f"{APP}/Contents/Info.plist", b"<plist>" * 100)
    corrupt = (tmp_path / "corrupt.zip").read_bytes().replace(b"<plist><plist>", b"<plist><plisT>", 1)
    (tmp_path / "corrupt.zip").write_bytes(corrupt)
    (tmp_path / "rsa.pub").write_text("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== me\n")
    (tmp_path / "HOME_IS_A_FILE").write_text("")
    # A client created earlier must come through untouched.
    existing = server.create_ok(tmp_path / "existing.zip", app_zip)["id"]
    before = server.snapshot()
    folder_before = sorted(p.name for p in tmp_path.iterdir())

    if "host_key" in change:
        server.host_key_file = tmp_path / change["host_key"]
    environment = server.environment()
    for name, value in change.get("env", {}).items():
        environment[name] = str(tmp_path / value) if value == "HOME_IS_A_FILE" else value
    monkeypatch.setattr(server, "environment", lambda: environment)
    output = tmp_path / change.get("output", "out.zip")
    result = server.create(output, tmp_path / change["app_zip"] if "app_zip" in change else app_zip,
                           **{key: change[key] for key in ("host", "port", "user") if key in change})

    assert result.returncode == 1
    assert result.stderr.startswith(message) and result.stderr.count("\n") == 1, result.stderr
    assert result.stdout == ""
    assert server.snapshot() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == folder_before
    assert list(server.tmp.iterdir()) == []
    assert server.states() == {existing: "pending"}


@pytest.mark.parametrize("arguments", [
    [],
    ["show", "--data", "D"],
    ["list"],
    ["list", "--data"],
    ["list", "--data", ""],
    ["list", "--data", "D", "--data", "D"],
    ["list", "--data", "D", "--id", "x"],
    ["revoke", "--data", "D"],
    ["revoke", "--id", "x", "--data"],
    ["create", "--data", "D", "--host", "h", "--user", "u", "--port", "22", "--label", "l", "--app-zip", "z"],
])
def test_other_command_lines_are_usage_errors(server, arguments):
    result = subprocess.run(["/usr/bin/python3", "-m", "app.services.client_access", *arguments],
                            cwd=PAYLOAD,
                            env=server.environment(), capture_output=True, text=True, timeout=180)
    assert result.returncode == 2 and result.stderr.startswith("Usage: ")


def test_concurrent_creates_and_revokes_lose_nothing(server, app_zip, tmp_path):
    early = [server.create_ok(tmp_path / f"early-{i}.zip", app_zip)["id"] for i in range(8)]

    def create(i):
        profile = server.create_ok(tmp_path / f"late-{i}.zip", app_zip, label=f"client {i}")
        assert profile["label"] == f"client {i}"
        return profile["id"]

    def revoke(client_id):
        assert server.revoke(client_id).returncode == 0

    with ThreadPoolExecutor(max_workers=24) as pool:
        late = pool.map(create, range(16))
        revoked = pool.map(revoke, early)
        late, _ = list(late), list(revoked)

    assert server.states() == {**{i: "revoked" for i in early}, **{i: "pending" for i in late}}
    lines = [line for line in server.key_lines() if line]
    assert len(lines) == 16
    assert sorted(line.split()[-1] for line in lines) == sorted(f"quendra-client:{i}" for i in late)


def test_home_is_taken_without_trailing_slashes(server, app_zip, tmp_path, monkeypatch):
    environment = {**server.environment(), "HOME": f"{server.home}//"}
    monkeypatch.setattr(server, "environment", lambda: environment)
    client_id = server.create_ok(tmp_path / "a.zip", app_zip)["id"]
    assert server.record(client_id)["authorized_keys"] == f"{server.home}/.ssh/authorized_keys"
    assert len(server.key_lines(client_id)) == 1
