"""Runs the Quendra server process (scripts/run-server.sh) in the foreground
for a person at a terminal, the way `scripts/start.sh` does without a display.

Its JSON status lines become one readable line per change ("PostgreSQL:
Running"); status.json in the data folder keeps the JSON for programs. The
start counts as done only when this very server reports all seven services
"Running"; then the Workspace address is printed. A start that fails (the
server ends, or a service fails before all run) is reported with the
server's own reason, the server is stopped, and the exit status is 1.

SIGINT, SIGTERM and SIGHUP ask the server to stop; it stops its services in
order, however long that takes, and its exit status becomes this one's.
Should this process die, the kernel sends the server SIGTERM.
"""

from __future__ import annotations

import ctypes
import json
import os
import selectors
import signal
import subprocess
import sys
from pathlib import Path

SERVICES = (
    ("postgres", "PostgreSQL"),
    ("qdrant", "Qdrant"),
    ("neo4j", "Neo4j"),
    ("api", "Quendra API"),
    ("dashboard", "Workspace"),
    ("worker", "Task worker"),
    ("watcher", "Vault watcher"),
)
LABELS = dict(SERVICES)
RUNNING = "Running"
FAILED = "Failed"
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_PR_SET_PDEATHSIG = 1


def data_folder() -> Path:
    """The data folder as run-server.sh names it, for the logs hint."""
    data = os.environ.get("QUENDRA_MAC_DATA")
    if data is None:
        return Path.home() / "Library" / "Application Support" / "Quendra"
    return Path(os.path.abspath(data))


def workspace_address() -> str:
    return f"http://127.0.0.1:{os.environ.get('QUENDRA_WORKSPACE_PORT', '58090')}/graph"


class Display:
    """Turns status records into lines: each service whose state changed
    (all start out as "Stopped"), then the message when it changed."""

    def __init__(self) -> None:
        self._message: str | None = None
        self._states = {key: "Stopped" for key, _ in SERVICES}

    def show(self, record: dict) -> None:
        services = record.get("services")
        if isinstance(services, dict):
            for key, state in services.items():
                if isinstance(state, str) and self._states.get(key) != state:
                    self._states[key] = state
                    print(f"{LABELS.get(key, key)}: {state}", flush=True)
        message = record.get("message")
        if isinstance(message, str) and message != self._message:
            self._message = message
            print(message, flush=True)


class Run:
    def __init__(self, command: list[str]) -> None:
        self._display = Display()
        self._selector = selectors.DefaultSelector()
        self._wakeup_read, wakeup_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wakeup_write, warn_on_full_buffer=False)
        self._signal: int | None = None
        for number in STOP_SIGNALS:
            signal.signal(number, self._take_signal)
        # A handler, so that the server's end wakes the loop.
        signal.signal(signal.SIGCHLD, lambda *_: None)
        self._server = subprocess.Popen(
            command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=_end_with_parent
        )
        self._selector.register(self._wakeup_read, selectors.EVENT_READ, "signal")
        self._selector.register(self._server.stdout, selectors.EVENT_READ, "status")
        self._selector.register(self._server.stderr, selectors.EVENT_READ, "errors")
        self._status_line = b""
        self._errors = b""  # held back until the start is done; shown if it fails
        self.ready = False
        self.failed = False
        self._stop_sent = False

    def run(self) -> int:
        """Follows the server until it has ended; this process's exit status."""
        while self._server.poll() is None:
            for key, _ in self._selector.select():
                self._take(key)
            if self._signal is not None:
                self._stop()
        # What the server wrote before it ended; a program it left behind
        # may hold the pipes open, so no waiting for their end.
        for key in list(self._selector.get_map().values()):
            if key.data != "signal":
                os.set_blocking(key.fileobj.fileno(), False)
                while key.fileobj in self._selector.get_map() and self._take(key):
                    pass
        code = self._server.returncode
        status = code if code >= 0 else 128 - code
        if self.ready:
            return status
        self._tell_why(code)
        if self._signal is not None and not self.failed:
            return status
        return status or 1

    def _take(self, key: selectors.SelectorKey) -> bool:
        """Reads what `key` has; false when nothing more is there now."""
        if key.data == "signal":
            _drain(self._wakeup_read)
            return False
        try:
            chunk = os.read(key.fileobj.fileno(), 65536)
        except BlockingIOError:
            return False
        if not chunk:
            self._selector.unregister(key.fileobj)
            return False
        if key.data == "status":
            self._take_status(chunk)
        else:
            self._take_errors(chunk)
        return True

    def _take_signal(self, number: int, _frame: object) -> None:
        if self._signal is None:
            self._signal = number

    def _stop(self) -> None:
        if not self._stop_sent and self._server.poll() is None:
            self._stop_sent = True
            self._server.send_signal(signal.SIGTERM)

    def _take_status(self, chunk: bytes) -> None:
        self._status_line += chunk
        *lines, self._status_line = self._status_line.split(b"\n")
        for line in lines:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict):
                self._take_record(record)

    def _take_record(self, record: dict) -> None:
        self._display.show(record)
        if self.ready or self.failed or self._stop_sent:
            return
        services = record.get("services")
        if not isinstance(services, dict):
            return
        if FAILED in services.values():
            self.failed = True
            self._stop()
        elif record.get("pid") == self._server.pid and all(
            services.get(key) == RUNNING for key, _ in SERVICES
        ):
            self.ready = True
            print(f"\nQuendra is running. Workspace: {workspace_address()}", flush=True)
            print(f"Stop it with Ctrl-C (or: kill {os.getpid()}); the server stops its services first.\n",
                  flush=True)
            _write_errors(self._errors)
            self._errors = b""

    def _take_errors(self, chunk: bytes) -> None:
        if self.ready:
            _write_errors(chunk)
        else:
            self._errors += chunk

    def _tell_why(self, code: int) -> None:
        reason = self._errors.decode("utf-8", "replace").strip()
        if self._signal is not None and not self.failed:
            print("\nQuendra was stopped before it was ready.", file=sys.stderr)
            if reason:
                print(reason, file=sys.stderr)
            return
        if not reason:
            ending = f"exit status {code}" if code >= 0 else f"signal {-code}"
            reason = f"The server ended ({ending}) without saying why."
        print(f"\nQuendra did not start:\n{reason}", file=sys.stderr)
        print(f"The server's logs: {data_folder() / 'logs'}", file=sys.stderr, flush=True)


def _end_with_parent() -> None:
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _drain(fd: int) -> None:
    try:
        while os.read(fd, 4096):
            pass
    except BlockingIOError:
        pass


def _write_errors(data: bytes) -> None:
    if data:
        sys.stderr.buffer.write(data)
        sys.stderr.buffer.flush()


def main() -> int:
    script = Path(__file__).resolve().parent / "run-server.sh"
    return Run([str(script)]).run()


if __name__ == "__main__":
    sys.exit(main())
