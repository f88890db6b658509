"""Tests of the SSH test server, its wrapper program and its key-line helper."""

import contextlib
import os
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
import sshd_server

from sshd_fixture import client_key, ssh_server  # noqa: F401
from sshd_server import SSH, SshServer, _descendants, authorized_keys_line, make_client_key

HERE = Path(__file__).resolve().parent
WITH_SSHD = HERE.parent / "with-sshd"
SERVER_SCRIPT = HERE / "sshd_server.py"


def processes_mentioning(text: str) -> list[int]:
    """Live processes whose command line mentions `text` (zombies have none)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            try:
                if text.encode() in Path(f"/proc/{entry}/cmdline").read_bytes():
                    found.append(int(entry))
            except OSError:
                pass
    return found


def alive(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_bytes()
    except OSError:
        return False
    return stat[stat.rindex(b")") + 2 :].split()[0] != b"Z"


def wait_until(condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def ssh(server_arguments, *extra, input=b""):
    return subprocess.run([SSH, *server_arguments, *extra], input=input, capture_output=True, timeout=180)


# A command for the wrapper: records the server's folder, then logs in with a
# key it authorizes through the command-line helper.
LOGIN_SCRIPT = r"""
import os, subprocess, sys
sys.path.insert(0, sys.argv[1])
from sshd_server import SSH, make_client_key, ssh_client_arguments
e = os.environ
open(sys.argv[2], "w").write(e["QUENDRA_TEST_SSH_DIR"])
key = make_client_key(os.path.join(e["QUENDRA_TEST_SSH_DIR"], "client"))
subprocess.run([sys.executable, sys.argv[3], "authorize", "--command", "echo logged-in", key.public_key], check=True)
arguments = ssh_client_arguments(int(e["QUENDRA_TEST_SSH_PORT"]), e["QUENDRA_TEST_SSH_USER"], key.private_key,
                                 e["QUENDRA_TEST_SSH_KNOWN_HOSTS"], e["QUENDRA_TEST_SSH_HOST"])
result = subprocess.run([SSH, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True)
sys.stdout.write(result.stdout + result.stderr)
sys.exit(result.returncode)
"""


def run_login(tmp_path: Path, name: str) -> tuple[subprocess.CompletedProcess, Path]:
    record = tmp_path / f"{name}.dir"
    result = subprocess.run(
        [WITH_SSHD, sys.executable, "-c", LOGIN_SCRIPT, str(HERE), str(record), str(SERVER_SCRIPT)],
        capture_output=True,
        text=True,
        timeout=180,
    )
    return result, Path(record.read_text())


def test_wrapper_exports_the_server_and_cleans_up(tmp_path):
    script = (
        'import os, sys; e = os.environ; print("\\n".join(f"{k}={v}" for k, v in e.items() '
        'if k.startswith("QUENDRA_TEST_SSH_"))); print("PID=" + open(e["QUENDRA_TEST_SSH_DIR"] + "/sshd.pid").read())'
    )
    result = subprocess.run([WITH_SSHD, sys.executable, "-c", script], capture_output=True, text=True, timeout=180)
    assert result.returncode == 0, result.stderr
    facts = dict(line.split("=", 1) for line in result.stdout.split("\n") if "=" in line)
    directory = Path(facts["QUENDRA_TEST_SSH_DIR"])
    assert facts["QUENDRA_TEST_SSH_HOST"] == "127.0.0.1"
    assert int(facts["QUENDRA_TEST_SSH_PORT"]) > 0
    assert facts["QUENDRA_TEST_SSH_HOME"] == str(directory / "home")
    assert facts["QUENDRA_TEST_SSH_AUTHORIZED_KEYS"] == str(directory / "home/.ssh/authorized_keys")
    assert facts["QUENDRA_TEST_SSH_HOST_KEY"].startswith("ssh-ed25519 AAAA")
    assert len(facts["QUENDRA_TEST_SSH_HOST_KEY"].split()) == 2
    assert facts["QUENDRA_TEST_SSH_HOST_KEY_FILE"].startswith(str(directory))
    assert facts["QUENDRA_TEST_SSH_USER"]
    assert facts["QUENDRA_TEST_SSH_LOG"] and facts["QUENDRA_TEST_SSH_KNOWN_HOSTS"]
    assert not directory.exists()
    pid = int(facts["PID"])
    assert not Path(f"/proc/{pid}/cmdline").exists() or str(directory) not in Path(f"/proc/{pid}/cmdline").read_text()


def test_wrapper_logs_in_with_a_key_authorized_by_the_helper(tmp_path):
    result, directory = run_login(tmp_path, "login")
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == "logged-in\n"
    assert not directory.exists()
    assert processes_mentioning(str(directory)) == []


@pytest.mark.parametrize(
    "command, expected",
    [
        (["true"], 0),
        (["sh", "-c", "exit 7"], 7),
        (["sh", "-c", "kill -USR1 $$"], -signal.SIGUSR1),
        (["/nonexistent/program"], 127),
    ],
)
def test_wrapper_passes_on_the_command_status(tmp_path, command, expected):
    env = {**os.environ, "TMPDIR": str(tmp_path)}
    result = subprocess.run([WITH_SSHD, *command], env=env, capture_output=True, timeout=180)
    assert result.returncode == expected, result.stderr
    assert list(tmp_path.iterdir()) == []  # the server's folder is gone


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_wrapper_forwards_termination_and_cleans_up(tmp_path, signum):
    record = tmp_path / "dir"
    wrapper = subprocess.Popen(
        [WITH_SSHD, "sh", "-c", f'echo "$QUENDRA_TEST_SSH_DIR" > {shlex.quote(str(record))}; exec sleep 60'],
        stdin=subprocess.DEVNULL,
    )
    try:
        assert wait_until(lambda: record.exists() and record.read_text().strip())
        directory = record.read_text().strip()
        wrapper.send_signal(signum)
        assert wrapper.wait(timeout=120) == -signum
    finally:
        wrapper.kill()
        wrapper.wait()
    assert not Path(directory).exists()
    assert processes_mentioning(directory) == []


def test_a_killed_wrapper_leaves_no_sshd_and_its_folder_goes_later(tmp_path):
    record = tmp_path / "record"
    wrapper = subprocess.Popen(
        [WITH_SSHD, "sh", "-c", f'echo "$QUENDRA_TEST_SSH_DIR" > {shlex.quote(str(record))}; exec sleep 60'],
        stdin=subprocess.DEVNULL,
        env={**os.environ, "TMPDIR": str(tmp_path)},
        start_new_session=True,
    )
    try:
        assert wait_until(lambda: record.exists() and record.read_text().strip())
        directory = Path(record.read_text().strip())
        assert processes_mentioning(str(directory))
        wrapper.kill()  # no chance to clean up, as when a test times out
        wrapper.wait()
        assert wait_until(lambda: processes_mentioning(str(directory / "sshd_config")) == [])
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(wrapper.pid, signal.SIGKILL)  # the orphaned sleep
    assert directory.exists()
    with SshServer(tmp_path) as server:  # a young abandoned folder may still be starting up
        assert directory.exists()
    os.utime(directory, (time.time() - 3600,) * 2)
    with SshServer(tmp_path) as server:
        assert not directory.exists()
        os.utime(server.directory, (time.time() - 3600,) * 2)
        with SshServer(tmp_path):
            assert server.directory.exists()  # its owner lives


def test_many_wrapped_commands_at_once(tmp_path):
    results = [None] * 8

    def one(index):
        results[index] = run_login(tmp_path, f"login{index}")

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result, directory in results:
        assert result.returncode == 0, result.stdout + result.stderr
        assert not directory.exists()
        assert processes_mentioning(str(directory)) == []


def test_many_connections_to_one_server_at_once(ssh_server, client_key):
    ssh_server.authorize(client_key.public_key, command="cat")
    arguments = ssh_server.client_arguments(client_key)
    clients = [
        subprocess.Popen([SSH, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(30)
    ]
    outputs = [client.communicate(f"client {i}\n".encode(), timeout=180) for i, client in enumerate(clients)]
    for i, (client, (out, err)) in enumerate(zip(clients, outputs)):
        assert (client.returncode, out) == (0, f"client {i}\n".encode()), err


def test_only_authorized_keys_get_in(ssh_server, client_key, tmp_path):
    stranger = make_client_key(tmp_path / "stranger")
    ssh_server.authorize(client_key.public_key, command="echo in")
    refused = ssh(ssh_server.client_arguments(stranger))
    assert refused.returncode == 255
    assert b"Permission denied (publickey)" in refused.stderr
    assert ssh(ssh_server.client_arguments(client_key)).stdout == b"in\n"


def test_stop_ends_open_sessions(client_key):
    server = SshServer().start()
    try:
        server.authorize(client_key.public_key, command="exec sleep 300")
        session = subprocess.Popen(
            [SSH, *server.client_arguments(client_key)], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL
        )

        def sleeping():
            return [pid for pid in _descendants(server.pid) if _cmdline(pid) == b"sleep\x00300\x00"]

        assert wait_until(sleeping)
        (sleeper,) = sleeping()
    finally:
        directory = str(server.directory)
        server.stop()
    assert session.wait(timeout=120) == 255
    assert not alive(sleeper)
    assert processes_mentioning(directory) == []


def _cmdline(pid: int) -> bytes:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def test_sessions_read_none_of_the_accounts_start_up_files(tmp_path, client_key):
    # The account's shell reads $HOME/.bashrc in every session; a session's
    # HOME is an empty folder of the server's (in a folder whose name tests
    # the quoting of sshd_config), never the account's home or the test home.
    parent = tmp_path / "odd 'folder\" 100%"
    parent.mkdir()
    with SshServer(parent) as server:
        server.authorize(client_key.public_key, command='printf %s "$HOME"')
        result = ssh(server.client_arguments(client_key))
        assert (result.returncode, result.stdout.decode()) == (0, str(server.session_home)), result.stderr
        assert list(server.session_home.iterdir()) == []


def test_forced_command_and_paths_survive_quoting(tmp_path, client_key):
    # A folder with a space, quotes and a percent sign tests the quoting of
    # sshd_config; the command tests the quoting of the key line.
    parent = tmp_path / "odd 'folder\" 100%"
    parent.mkdir()
    message = 'say "hi" to $HOME and \\n'
    with SshServer(parent) as server:
        server.authorize(client_key.public_key, command=shlex.join(["/bin/echo", "-E", message]))
        result = ssh(server.client_arguments(client_key))
        assert (result.returncode, result.stdout.decode()) == (0, message + "\n"), result.stderr
        assert str(server.directory).startswith(str(parent))
    assert list(parent.iterdir()) == []


@pytest.mark.parametrize(
    "key, kwargs, expected",
    [
        ("ssh-ed25519 AAAA c", {}, "restrict ssh-ed25519 AAAA c\n"),
        ("ssh-ed25519 AAAA", {"command": 'a "b"', "comment": "quendra-client:x"},
         'restrict,command="a \\"b\\"" ssh-ed25519 AAAA quendra-client:x\n'),
        ("ssh-ed25519 AAAA old", {"options": ()}, "ssh-ed25519 AAAA old\n"),
    ],
)
def test_authorized_keys_line(key, kwargs, expected):
    assert authorized_keys_line(key, **kwargs) == expected


@pytest.mark.parametrize("key, command", [("ssh-ed25519", None), ("ssh-ed25519 AAAA", "a\nb"), ("ssh-ed25519 AAAA", "a\\")])
def test_authorized_keys_line_refuses_what_sshd_would_misread(key, command):
    with pytest.raises(ValueError):
        authorized_keys_line(key, command)


def test_a_taken_port_is_retried(monkeypatch, client_key):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        ports = iter([taken.getsockname()[1]])
        real_free_port = sshd_server._free_port
        monkeypatch.setattr(sshd_server, "_free_port", lambda: next(ports, None) or real_free_port())
        with SshServer() as server:
            assert server.port != taken.getsockname()[1]
            assert "Address already in use" in server.log.read_text()
            server.authorize(client_key.public_key, command="echo up")
            assert ssh(server.client_arguments(client_key)).stdout == b"up\n"
