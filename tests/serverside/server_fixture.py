"""Starting `server.py run` from the packaged server resources, as the server
app does, and finding the processes of a data folder as the uninstaller does.

CTest passes the resources folder in QUENDRA_SERVER_RESOURCES.
"""

from __future__ import annotations

import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

RESOURCES = Path(os.environ.get("QUENDRA_SERVER_RESOURCES", "/nonexistent"))
SERVICE_KEYS = ("postgres", "qdrant", "neo4j", "api", "dashboard", "worker", "watcher")
# Waits, not goals: a loaded machine can take minutes, and each ends as soon
# as its condition holds.
START_LIMIT = 180.0
STOP_LIMIT = 180.0
_PORT_ATTEMPTS = 5


def free_port() -> int:
    # Another process may take the port before the Workspace binds it; start() retries.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def server_environment(port: int, **extra: str) -> dict[str, str]:
    environment = dict(os.environ)
    environment.update(PYTHONNOUSERSITE="1", PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
    environment["QUENDRA_WORKSPACE_PORT"] = str(port)
    environment.update(extra)
    return environment


def run_command(resources: Path, data: Path) -> list[str]:
    """The server app's command line, word for word."""
    return [
        str(resources / "runtime" / "python" / "bin" / "python3"), str(resources / "server.py"), "run",
        "--data", str(data), "--runtime", str(resources / "runtime"), "--payload", str(resources / "payload"),
    ]


# `server.py run` with the interval of its "still waiting" notices shortened.
_RUN_WITH_NOTICES = """
import sys
resources, data, interval = sys.argv[1:]
sys.path.insert(0, resources + "/payload")
from app.server import supervisor
supervisor.STOP_NOTICE_INTERVAL = float(interval)
sys.exit(supervisor.run(data, resources + "/runtime", resources + "/payload"))
"""


def run_command_with_notices(resources: Path, data: Path, interval: float) -> list[str]:
    return [str(resources / "runtime" / "python" / "bin" / "python3"), "-c", _RUN_WITH_NOTICES, str(resources),
            str(data), str(interval)]


class ServerProcess:
    """One `server.py run` (or a script that execs it) with its status lines
    and error output collected on background threads."""

    def __init__(self, command: list[str], cwd: Path, environment: dict[str, str], port: int) -> None:
        self.port = port
        self.records: list[dict] = []
        self._lines: queue.Queue[dict | None] = queue.Queue()
        self._errors = bytearray()
        self.process = subprocess.Popen(
            command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self._readers = [
            threading.Thread(target=self._read_status, daemon=True),
            threading.Thread(target=self._read_errors, daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    @property
    def pid(self) -> int:
        return self.process.pid

    @property
    def stderr(self) -> str:
        return self._errors.decode("utf-8", "replace")

    def next_record(self, predicate, limit: float = START_LIMIT) -> dict:
        """The first status record from now on (and any not yet taken) for
        which `predicate` holds."""
        deadline = time.monotonic() + limit
        while True:
            try:
                record = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no such status within {limit} s; stderr: {self.stderr}") from None
            if record is None:
                raise AssertionError(f"the server ended ({self.process.wait()}); stderr: {self.stderr}")
            if predicate(record):
                return record

    def wait_running(self) -> dict:
        return self.next_record(lambda record: all_states(record) == {"Running"})

    def stop(self, number: int = signal.SIGTERM) -> int:
        """Signals the server and waits for its end; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(number)
        code = self.process.wait(STOP_LIMIT)
        for reader in self._readers:
            reader.join(STOP_LIMIT)
        return code

    def _read_status(self) -> None:
        for line in self.process.stdout:
            record = json.loads(line)
            self.records.append(record)
            self._lines.put(record)
        self._lines.put(None)

    def _read_errors(self) -> None:
        for chunk in iter(lambda: self.process.stderr.read1(65536), b""):
            self._errors += chunk


def all_states(record: dict) -> set[str]:
    return {record["services"].get(key) for key in SERVICE_KEYS}


def start_server(data: Path, resources: Path = RESOURCES, stop_notices: float | None = None,
                 **extra: str) -> ServerProcess:
    """Starts the server on a free Workspace port and waits until every
    service runs; tries another port when the Workspace's was taken meanwhile.
    `stop_notices` shortens the interval of the "still waiting" notices."""
    command = run_command(resources, data) if stop_notices is None else \
        run_command_with_notices(resources, data, stop_notices)
    for _ in range(_PORT_ATTEMPTS):
        port = free_port()
        server = ServerProcess(command, resources / "payload", server_environment(port, **extra), port)
        record = server.next_record(lambda r: all_states(r) == {"Running"} or r["services"]["dashboard"] == "Failed")
        if record["services"]["dashboard"] != "Failed":
            return server
        code = server.stop()
        if "Address already in use" not in server.stderr:
            raise AssertionError(f"the Workspace failed (exit {code}): {server.stderr}")
    raise AssertionError(f"no free Workspace port after {_PORT_ATTEMPTS} attempts")


# --- processes, as the uninstaller sees them ---------------------------------------


def _same(path: str | bytes, data: Path) -> bool:
    return os.path.realpath(os.fsdecode(path)) == os.path.realpath(data)


def processes_of(data: Path, excluding: int | None = None) -> dict[int, list[str]]:
    """The processes that carry `data` in QUENDRA_STATE_DIR or after their
    first --data: pid to argument list."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in (excluding, os.getpid()):
            continue
        try:
            arguments = Path(f"/proc/{name}/cmdline").read_bytes().split(b"\0")[:-1]
            environment = Path(f"/proc/{name}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        state = next((entry[len(b"QUENDRA_STATE_DIR="):] for entry in environment
                      if entry.startswith(b"QUENDRA_STATE_DIR=")), None)
        after_data = arguments[arguments.index(b"--data") + 1] if b"--data" in arguments[:-1] else None
        if (state is not None and _same(state, data)) or (after_data is not None and _same(after_data, data)):
            if _state_letter(int(name)) != "Z":
                found[int(name)] = [os.fsdecode(argument) for argument in arguments]
    return found


def _state_letter(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return "Z"


def parent_of(pid: int) -> int:
    return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])


def wait_until_gone(data: Path, excluding: int | None = None, limit: float = STOP_LIMIT) -> dict[int, list[str]]:
    """Waits until no process carries `data`; what is left after `limit`."""
    deadline = time.monotonic() + limit
    while (left := processes_of(data, excluding)) and time.monotonic() < deadline:
        time.sleep(0.1)
    return left


def kill_leftovers(data: Path) -> None:
    """Clean-up after a failed test: nothing of it may outlive it."""
    for pid in processes_of(data):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
