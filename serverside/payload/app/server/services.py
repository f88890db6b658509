"""The seven services of the server process and how each one is started,
recognised and stopped.

Every service is a program of the runtime folder (the PostgreSQL stand-in, or
the runtime's Python running the payload's service.py) that carries the data
folder both after --data and in QUENDRA_STATE_DIR: that is how the uninstaller
finds services left behind. A service says it is up by writing the line
"ready" on its standard output; everything else it says goes to its log.
"""

from __future__ import annotations

import ctypes
import os
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

from app.server import READY_LINE
from app.server.folders import open_log

STARTING = "Starting"
RUNNING = "Running"
STOPPING = "Stopping"
STOPPED = "Stopped"
FAILED = "Failed"

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


@dataclass(frozen=True)
class ServiceSpec:
    key: str
    label: str
    stop_signal: signal.Signals
    database: bool = False


# In start order. The databases start first and stop last, after every
# service that writes to them has ended.
SERVICES = (
    # PostgreSQL takes SIGINT as its fast shutdown.
    ServiceSpec("postgres", "PostgreSQL", signal.SIGINT, database=True),
    ServiceSpec("qdrant", "Qdrant", signal.SIGTERM, database=True),
    ServiceSpec("neo4j", "Neo4j", signal.SIGTERM, database=True),
    ServiceSpec("api", "Quendra API", signal.SIGTERM),
    ServiceSpec("dashboard", "Workspace", signal.SIGTERM),
    ServiceSpec("worker", "Task worker", signal.SIGTERM),
    ServiceSpec("watcher", "Vault watcher", signal.SIGTERM),
)

WORKSPACE = "dashboard"


@dataclass(frozen=True)
class Layout:
    """The folders of one server run, all absolute."""

    data: Path
    runtime: Path
    payload: Path
    workspace_port: int

    @property
    def logs(self) -> Path:
        return self.data / "logs"

    def command(self, spec: ServiceSpec) -> list[str]:
        if spec.key == "postgres":
            return [str(self.runtime / "postgres" / "bin" / "postgres"), "--data", str(self.data)]
        # -E and -s: the service sees neither PYTHON* variables nor a user's
        # site folder, so nothing outside the app decides what it imports.
        command = [
            str(self.runtime / "python" / "bin" / "python3"), "-E", "-s", "-B", "-u",
            str(self.payload / "service.py"), spec.key, "--data", str(self.data),
        ]
        if spec.key == WORKSPACE:
            command += ["--port", str(self.workspace_port)]
        return command

    def environment(self) -> dict[str, str]:
        environment = dict(os.environ)
        environment["QUENDRA_STATE_DIR"] = str(self.data)
        return environment


class Service:
    """One running service: its process, the pipe it reports readiness on and its state."""

    def __init__(self, spec: ServiceSpec, layout: Layout) -> None:
        self.spec = spec
        self.state = STARTING
        self.ready = False
        self.process: subprocess.Popen[bytes] | None = None
        self._layout = layout
        self._pending = b""
        # Where this run's lines begin in the log, which keeps earlier runs,
        # and which file that was: a service may rotate its log, and then the
        # file at the log's path holds nothing but this run's lines.
        self._log_start = 0
        self._log_file: os.stat_result | None = None

    @property
    def key(self) -> str:
        return self.spec.key

    @property
    def log(self) -> Path:
        return self._layout.logs / f"{self.key}.log"

    @property
    def output(self) -> int | None:
        """The descriptor of the service's standard output while it is open."""
        if self.process is None or self.process.stdout is None or self.process.stdout.closed:
            return None
        return self.process.stdout.fileno()

    def start(self) -> None:
        """Starts the process; raises OSError when it cannot be started."""
        log = open_log(self.log)
        try:
            self._log_file = os.fstat(log)
            self._log_start = self._log_file.st_size
            self.process = subprocess.Popen(
                self._layout.command(self.spec),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=log,
                cwd=self._layout.runtime,
                env=self._layout.environment(),
                # A group of its own: a Ctrl-C in the terminal reaches the
                # server alone, which then stops the services in order.
                process_group=0,
                preexec_fn=_end_with_parent(os.getpid(), self.spec.stop_signal),
            )
        finally:
            os.close(log)
        os.set_blocking(self.process.stdout.fileno(), False)

    def read_output(self) -> bool:
        """Takes what the service wrote on standard output; notes the ready
        line and passes anything else on to its log. False at the end of the
        output."""
        assert self.process is not None and self.process.stdout is not None
        try:
            chunk = os.read(self.process.stdout.fileno(), 65536)
        except BlockingIOError:
            return True
        if not chunk:
            return False
        if self.ready:
            self._append_to_log(chunk)
            return True
        self._pending += chunk
        if READY_LINE in self._pending:
            self.ready = True
            before, _, after = self._pending.partition(READY_LINE)
            self._pending = b""
            self._append_to_log(before + after)
        elif len(self._pending) > 65536:
            self._append_to_log(self._pending)
            self._pending = b""
        return True

    def signal_stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(self.spec.stop_signal)

    def log_tail(self, limit: int = 2000) -> str:
        """The end of what the service logged in this run, for an error
        message: lines of earlier runs would bury the cause."""
        try:
            with open(self.log, "rb") as file:
                status = os.fstat(file.fileno())
                start = self._log_start if self._log_file and os.path.samestat(status, self._log_file) else 0
                file.seek(max(start, status.st_size - limit))
                return file.read().decode("utf-8", "replace").strip()
        except OSError:
            return ""

    def close(self) -> None:
        if self.process is not None and self.process.stdout is not None:
            self.process.stdout.close()

    def _append_to_log(self, data: bytes) -> None:
        if data:
            fd = open_log(self.log)
            try:
                os.write(fd, data)
            finally:
                os.close(fd)


def _end_with_parent(parent: int, stop_signal: int):
    """Runs in the child before exec: the kernel sends the service its stop
    signal should the server process end without stopping it (even by
    SIGKILL), so no service outlives its server."""

    def set_parent_death_signal() -> None:
        _libc.prctl(_PR_SET_PDEATHSIG, ctypes.c_ulong(stop_signal), ctypes.c_ulong(0), ctypes.c_ulong(0),
                    ctypes.c_ulong(0))
        if os.getppid() != parent:  # the server ended before prctl took effect
            os._exit(1)

    return set_parent_death_signal
