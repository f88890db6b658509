"""`server.py run` started from the packaged server resources, as the server
app starts it, and the data folder it leaves for the app and the uninstaller."""

from __future__ import annotations

import fcntl
import http.client
import json
import os
import signal
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest
from app.workspace.http_server import LOG_BACKUPS, LOG_LIMIT
from server_fixture import (
    RESOURCES,
    SERVICE_KEYS,
    ServerProcess,
    all_states,
    free_port,
    kill_leftovers,
    parent_of,
    processes_of,
    run_command,
    server_environment,
    start_server,
    wait_until_gone,
)

REPOSITORY = Path(__file__).resolve().parents[2]


@pytest.fixture
def data(tmp_path):
    folder = tmp_path / "Application Support" / "Quendra"
    yield folder
    kill_leftovers(folder)


def lock_is_free(data: Path) -> bool:
    fd = os.open(data / "server.lock", os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def eventually(condition, limit: float = 120.0) -> bool:
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def get(port: int, path: str) -> int:
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=60) as response:
        return response.status


def test_the_resources_hold_what_the_app_runs():
    assert (RESOURCES / "server.py").is_file()
    assert (RESOURCES / "payload" / "mcp_server.py").is_file()
    assert (RESOURCES / "payload" / "app" / "memory_store.py").is_file()
    python = RESOURCES / "runtime" / "python" / "bin" / "python3"
    assert (RESOURCES / "runtime" / "python" / "pyvenv.cfg").is_file()
    assert subprocess.run([python, "-c", "import sys; print(sys.prefix)"], capture_output=True, text=True,
                          check=True).stdout.strip() == str(RESOURCES / "runtime" / "python")
    assert subprocess.run([RESOURCES / "runtime" / "git" / "bin" / "git", "--version"], capture_output=True,
                          check=True).stdout.startswith(b"git version")
    postgres = RESOURCES / "runtime" / "postgres" / "bin" / "postgres"
    assert not postgres.is_symlink() and postgres.read_bytes()[:4] == b"\x7fELF"


def test_run_reports_holds_the_folder_and_stops_cleanly(tmp_path, data):
    # Through a link with a space in its name: the runtime must be recorded
    # exactly as it was spelled on the command line.
    resources = tmp_path / "Quendra Server.app"
    resources.symlink_to(RESOURCES)
    server = start_server(data, resources)
    record = server.records[-1]
    assert record["pid"] == server.pid
    assert record["message"]

    status = json.loads((data / "status.json").read_text())
    assert status["pid"] == server.pid and all_states(status) == {"Running"}
    assert oct((data / "status.json").stat().st_mode & 0o777) == "0o600"
    assert not lock_is_free(data)
    assert json.loads((data / "native-server.json").read_text())["runtime"] == str(resources / "runtime")
    assert json.loads((data / "config.json").read_text())["engine"]["name"] == "quendra-knowledge-engine"
    assert get(server.port, "/graph") == 200

    # Each service is a child of the server, runs a program of the runtime
    # and carries the data folder both ways.
    services = processes_of(data, excluding=server.pid)
    assert len(services) == len(SERVICE_KEYS)
    interpreter = os.path.realpath(RESOURCES / "runtime" / "python" / "bin" / "python3")
    runtime = os.path.realpath(RESOURCES / "runtime")
    executables = {}
    for pid, arguments in services.items():
        assert parent_of(pid) == server.pid
        assert arguments[arguments.index("--data") + 1] == str(data)
        assert f"QUENDRA_STATE_DIR={data}".encode() in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        executables[pid] = os.readlink(f"/proc/{pid}/exe")
    postgres = [pid for pid, path in executables.items() if path.endswith("/postgres")]
    assert len(postgres) == 1
    assert executables[postgres[0]].startswith(runtime + "/")
    assert all(path == interpreter for pid, path in executables.items() if pid not in postgres)

    backup = subprocess.run(
        [RESOURCES / "runtime" / "python" / "bin" / "python3", RESOURCES / "server.py", "backup",
         "--data", data, "--destination", tmp_path / "backup.tar.gz"], capture_output=True, text=True, timeout=180)
    assert backup.returncode != 0 and "Stop it before making a backup" in backup.stderr
    assert not (tmp_path / "backup.tar.gz").exists()

    assert server.stop(signal.SIGTERM) == 0
    assert server.stderr == ""
    assert lock_is_free(data)
    assert processes_of(data) == {}
    assert "received SIGINT" in (data / "logs" / "postgres.log").read_text()
    assert all_states(server.records[-1]) == {"Stopped"}
    assert json.loads((data / "status.json").read_text())["pid"] == server.pid


@pytest.mark.parametrize("how", [signal.SIGINT, signal.SIGKILL], ids=["interrupt", "killed"])
def test_no_service_outlives_the_server(data, how):
    server = start_server(data)
    code = server.stop(how)
    assert code == (0 if how == signal.SIGINT else -signal.SIGKILL)
    assert wait_until_gone(data) == {}
    # Even a killed server's PostgreSQL gets its fast shutdown signal.
    assert "received SIGINT" in (data / "logs" / "postgres.log").read_text()


def test_a_slow_database_is_waited_for_and_never_killed(data):
    server = start_server(data, stop_notices=0.3)
    postgres = next(pid for pid, arguments in processes_of(data, excluding=server.pid).items()
                    if arguments[0].endswith("/postgres"))
    # Held still, it ends only when let go: a long shutdown checkpoint.
    os.kill(postgres, signal.SIGSTOP)
    try:
        server.process.send_signal(signal.SIGTERM)
        assert eventually(lambda: server.stderr.count("Still waiting for PostgreSQL to stop\n") >= 2)
        assert server.process.poll() is None
        assert set(processes_of(data, excluding=server.pid)) == {postgres}
        assert json.loads((data / "status.json").read_text())["services"]["postgres"] == "Stopping"
    finally:
        os.kill(postgres, signal.SIGCONT)
    assert server.stop() == 0
    assert "received SIGINT" in (data / "logs" / "postgres.log").read_text()
    assert all_states(server.records[-1]) == {"Stopped"}
    assert processes_of(data) == {}


def test_stop_requests_that_keep_coming_end_it_cleanly(data):
    # An app or a user may ask again while the server stops, up to its very
    # last moment; the clean exit status must not depend on when they stop asking.
    server = start_server(data)
    while server.process.poll() is None:
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.001)
    assert server.stop() == 0
    assert processes_of(data) == {}


def test_a_service_that_dies_is_reported(data):
    server = start_server(data)
    qdrant = next(pid for pid, arguments in processes_of(data, excluding=server.pid).items() if "qdrant" in arguments)
    os.kill(qdrant, signal.SIGKILL)
    record = server.next_record(lambda r: r["services"]["qdrant"] != "Running")
    assert record["services"]["qdrant"] not in ("Running", "Starting")
    assert "Qdrant" in record["message"]
    assert eventually(lambda: "Qdrant stopped unexpectedly (signal 9)" in server.stderr)
    # The others go on, and the server still stops cleanly.
    assert get(server.port, "/memories") == 200
    assert server.stop() == 0
    assert processes_of(data) == {}


def test_a_failed_service_quotes_only_its_own_run(data):
    # An earlier run leaves its lines in the Workspace's log.
    assert start_server(data).stop() == 0
    assert "received SIGTERM" in (data / "logs" / "dashboard.log").read_text()
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        server = ServerProcess(run_command(RESOURCES, data), RESOURCES / "payload", server_environment(port), port)
        record = server.next_record(lambda r: r["services"]["dashboard"] == "Failed")
        assert "Workspace" in record["message"]
        assert eventually(lambda: "Workspace stopped unexpectedly" in server.stderr)
        assert server.stop() == 0
    quoted = server.stderr.split("Workspace stopped unexpectedly (exit status 1):\n", 1)[1]
    assert quoted.splitlines()[-1] == f"Workspace: cannot listen on 127.0.0.1:{port}: Address already in use"
    assert "serving" not in quoted and "received SIGTERM" not in quoted
    assert processes_of(data) == {}


def test_the_workspace_log_keeps_under_its_bound_and_is_still_quoted(data):
    # An earlier run filled the log up to its bound.
    (data / "logs").mkdir(parents=True)
    (data / "logs" / "dashboard.log").write_text("an earlier run\n" * (LOG_LIMIT // 15))
    server = start_server(data)
    # Each request line is logged whole for the owner: a few fill the log.
    path = "/" + "x" * 60000
    for _ in range(3 * LOG_LIMIT // len(path)):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        try:
            connection.request("GET", path)
            assert connection.getresponse().status == 404
        finally:
            connection.close()
    logs = {file.name: file.stat().st_size for file in (data / "logs").glob("dashboard.log*")}
    assert sorted(logs) == ["dashboard.log"] + [f"dashboard.log.{number}" for number in range(1, LOG_BACKUPS + 1)]
    assert max(logs.values()) <= LOG_LIMIT
    # A Workspace that ends on its own is quoted from its newest log file.
    workspace = next(pid for pid, arguments in processes_of(data, excluding=server.pid).items()
                     if "dashboard" in arguments)
    os.kill(workspace, signal.SIGTERM)
    assert eventually(lambda: "Workspace stopped unexpectedly" in server.stderr)
    assert server.stop() == 0
    assert "Workspace stopped unexpectedly (exit status 0):\n" in server.stderr
    quoted = server.stderr.split("Workspace stopped unexpectedly (exit status 0):\n", 1)[1]
    assert quoted.splitlines()[-1] == "Workspace: received SIGTERM; stopping"
    assert "an earlier run" not in quoted
    assert processes_of(data) == {}


def test_the_server_goes_on_when_the_app_that_reads_it_is_gone(data):
    # The app's pipes close (it crashed); a service failing afterwards must
    # not take the others down, and a stop is still clean.
    port = free_port()
    process = subprocess.Popen(run_command(RESOURCES, data), cwd=RESOURCES / "payload",
                               env=server_environment(port), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        for line in process.stdout:
            if all_states(json.loads(line)) == {"Running"}:
                break
        process.stdout.close()
        process.stderr.close()
        worker = next(pid for pid, arguments in processes_of(data, excluding=process.pid).items()
                      if "worker" in arguments)
        os.kill(worker, signal.SIGKILL)
        assert eventually(lambda: json.loads((data / "status.json").read_text())["services"]["worker"] == "Failed")
        time.sleep(0.5)
        assert process.poll() is None
        assert {key: state for key, state in json.loads((data / "status.json").read_text())["services"].items()
                if key != "worker"} == {key: "Running" for key in SERVICE_KEYS if key != "worker"}
        assert "Task worker stopped unexpectedly (signal 9)" in (data / "logs" / "server.log").read_text()
        assert get(port, "/graph") == 200
        process.send_signal(signal.SIGTERM)
        assert process.wait(60) == 0
        assert processes_of(data) == {}
    finally:
        process.kill()
        process.wait()


def test_a_service_that_cannot_start_is_reported(tmp_path, data):
    # Resources whose runtime has no PostgreSQL.
    resources = tmp_path / "Resources"
    (resources / "runtime").mkdir(parents=True)
    for part in ("server.py", "payload", "runtime/python"):
        (resources / part).symlink_to(RESOURCES / part)
    server = ServerProcess(run_command(resources, data), resources / "payload", server_environment(free_port()), 0)
    record = server.next_record(lambda r: {r["services"][key] for key in SERVICE_KEYS if key != "dashboard"}
                                == {"Failed", "Running"})
    assert record["services"]["postgres"] == "Failed"
    assert "PostgreSQL" in record["message"]
    assert eventually(lambda: "Cannot start PostgreSQL: No such file or directory" in server.stderr)
    assert server.stop() == 0
    assert processes_of(data) == {}


def test_a_second_server_on_the_same_folder_touches_nothing(data):
    first = start_server(data)
    before = {path.name: path.stat().st_mtime_ns for path in data.iterdir()}
    second = ServerProcess(run_command(RESOURCES, data), RESOURCES / "payload", server_environment(free_port()), 0)
    assert second.process.wait(60) == 1
    assert f"Another Quendra server is already running with the data folder {data}" in second.stderr
    assert second.records == []
    assert {path.name: path.stat().st_mtime_ns for path in data.iterdir()} == before
    assert len(processes_of(data, excluding=first.pid)) == len(SERVICE_KEYS)
    assert first.stop() == 0


@pytest.mark.parametrize(
    "case",
    ["under a file", "the home folder", "holds the home folder", "the root folder", "bad port"],
)
def test_bad_start_is_refused_and_leaves_nothing(tmp_path, case):
    home = tmp_path / "home"
    home.mkdir()
    (tmp_path / "file").write_text("")
    data, extra, message = {
        "under a file": (tmp_path / "file" / "data", {}, "Cannot create the folder"),
        "the home folder": (home, {}, "cannot be the data folder"),
        "holds the home folder": (tmp_path, {}, "cannot be the data folder"),
        "the root folder": (Path("/"), {}, "cannot be the data folder"),
        "bad port": (tmp_path / "data", {"QUENDRA_WORKSPACE_PORT": "80x"}, "QUENDRA_WORKSPACE_PORT"),
    }[case]
    before = sorted(path.name for path in tmp_path.iterdir())
    environment = server_environment(free_port(), HOME=str(home), **extra)
    result = subprocess.run(run_command(RESOURCES, data), cwd=RESOURCES / "payload", env=environment,
                            capture_output=True, text=True, timeout=180)
    assert result.returncode != 0
    assert message in result.stderr
    assert result.stdout == ""
    assert sorted(path.name for path in tmp_path.iterdir()) == before
    assert list(home.iterdir()) == []


def error_writes(command: list[str], cwd: Path, environment: dict[str, str]) -> list[str]:
    """The writes of `command` to standard error, each apart: its standard
    error is a packet socket, which keeps the boundary of every write."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with ours:
        with theirs:
            process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=theirs.fileno())
        writes = [packet.decode() for packet in iter(lambda: ours.recv(65536), b"")]
    process.wait(180)
    return writes


# The app shows each piece of error output as it arrives, so a message and
# its line feed must come in one write.
@pytest.mark.parametrize("case", ["refused start", "no payload", "supervisor notice"])
def test_each_message_reaches_the_app_in_one_write(tmp_path, case):
    python = str(RESOURCES / "runtime" / "python" / "bin" / "python3")
    empty = tmp_path / "empty"
    empty.mkdir()
    command, extra, message = {
        "refused start": (run_command(RESOURCES, tmp_path / "data"), {"QUENDRA_WORKSPACE_PORT": "80x"},
                          "QUENDRA_WORKSPACE_PORT"),
        "no payload": ([python, str(RESOURCES / "server.py"), "run", "--data", str(tmp_path / "data"), "--runtime",
                        str(RESOURCES / "runtime"), "--payload", str(empty)], {}, "there is no server payload"),
        "supervisor notice": ([python, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                               "from app.server.output import tell; tell('Qdrant stopped unexpectedly')",
                               str(RESOURCES / "payload")], {}, "Qdrant stopped unexpectedly"),
    }[case]
    writes = error_writes(command, empty, server_environment(free_port(), **extra))
    assert len(writes) == 1, writes
    assert message in writes[0] and writes[0].endswith("\n")


def test_run_server_script_uses_the_default_data_folder(tmp_path):
    home = tmp_path / "home"
    data = home / "Library" / "Application Support" / "Quendra"
    environment = server_environment(free_port(), HOME=str(home), QUENDRA_SERVER_RESOURCES=str(RESOURCES))
    environment.pop("QUENDRA_MAC_DATA", None)
    try:
        server = ServerProcess([REPOSITORY / "scripts" / "run-server.sh"], tmp_path, environment,
                               int(environment["QUENDRA_WORKSPACE_PORT"]))
        record = server.wait_running()
        # The script hands over to the server itself: the pid the app would see.
        assert record["pid"] == server.pid
        assert json.loads((data / "status.json").read_text())["pid"] == server.pid
        assert server.stop(signal.SIGINT) == 0
        assert processes_of(data) == {}
    finally:
        kill_leftovers(data)
