"""`server.py run`: holds the data folder's lock, points its clients' key
lines at this server app, runs the seven services until a stop signal, and
reports their state.

One thread: an event loop waits on the services' output pipes and on the
wake-up pipe of the signal handlers, and polls the Workspace until it answers.
"""

from __future__ import annotations

import os
import selectors
import subprocess
import time
from datetime import datetime, timezone
from pathlib import Path

from app import VERSION, workspace
from app.server import ServerError
from app.server.folders import (
    CONFIG_NAME,
    ENGINE_NAME,
    LOGS_NAME,
    RUNTIME_RECORD_NAME,
    ServerLock,
    checked_data_folder,
    make_private_folder,
    open_log,
    write_json,
)
from app.server.services import (
    FAILED,
    RUNNING,
    SERVICES,
    STARTING,
    STOPPED,
    STOPPING,
    WORKSPACE,
    Layout,
    Service,
)
from app.server.output import tell
from app.server.signals import Signals
from app.server.status import StatusReporter
from app.services import key_refresh
from app.services.access_store import AccessError

# A service is never killed: a database's shutdown checkpoint may take long,
# and killing it could cost data. The server waits as long as that takes and
# says this often which services it is still waiting for.
STOP_NOTICE_INTERVAL = 30.0
PROBE_INTERVAL = 0.2

MESSAGE_STARTING = "Starting the local services…"
MESSAGE_RUNNING = "All services are running"
MESSAGE_STOPPING = "Stopping the services…"
MESSAGE_STOPPED = "Server stopped"


def run(data: str, runtime: str, payload: str) -> int:
    folder = checked_data_folder(data)
    try:
        port = workspace.port_from_environment()
    except ValueError as error:
        raise ServerError(str(error)) from None
    layout = Layout(folder, Path(os.path.abspath(runtime)), Path(os.path.abspath(payload)), port)
    if not (layout.payload / "service.py").is_file():
        raise ServerError(f"There is no server payload in {layout.payload}")
    # Before anything is started, so that no stop request can be lost.
    signals = Signals()
    make_private_folder(folder)
    lock = ServerLock(folder)
    if not lock.acquire():
        raise ServerError(f"Another Quendra server is already running with the data folder {folder}")
    with lock:
        _prepare(folder, runtime)
        return Supervisor(layout, signals).run()


def _prepare(folder: Path, runtime: str) -> None:
    make_private_folder(folder / LOGS_NAME)
    try:
        config = folder / CONFIG_NAME
        if not config.exists():
            write_json(config, {"engine": {"name": ENGINE_NAME, "version": VERSION}})
        # Spelled exactly as given: the uninstaller compares it with the
        # server's own command line.
        write_json(folder / RUNTIME_RECORD_NAME, {"runtime": runtime})
    except OSError as error:
        raise ServerError(f"Cannot write to the data folder {folder}: {error.strerror}") from None


class Supervisor:
    def __init__(self, layout: Layout, signals: Signals) -> None:
        self._layout = layout
        self._signals = signals
        self._services = [Service(spec, layout) for spec in SERVICES]
        self._reporter = StatusReporter(layout.data)
        self._events = open_log(layout.logs / "server.log")
        self._selector = selectors.DefaultSelector()
        self._selector.register(signals.wakeup, selectors.EVENT_READ)
        self._stopping = False
        self._next_probe = 0.0

    def run(self) -> int:
        """Runs the services until a stop signal, then stops every one of them."""
        self._log(f"Server {VERSION} starting with the data folder {self._layout.data} (pid {os.getpid()})")
        try:
            self._refresh_client_keys()
            self._start_all()
            self._supervise()
        finally:
            self._stop_all()
            self._selector.close()
            self._log(MESSAGE_STOPPED)
            self._signals.ignore_from_now_on()
            os.close(self._events)
        return 0

    def _refresh_client_keys(self) -> None:
        """Clients created while the server app lay elsewhere reach it again."""
        failure = "Could not update the clients' key lines for this server app"
        try:
            if key_refresh.refresh(str(self._layout.data)):
                self._log("The clients' key lines now name this server app")
        except AccessError as error:
            self._error(f"{failure}: {error}")
        except OSError as error:
            where = f" ({error.filename})" if error.filename else ""
            self._error(f"{failure}: {error.strerror or error}{where}")

    def _start_all(self) -> None:
        self._report()
        for service in self._services:
            if self._signals.stop_requested is not None:
                return
            try:
                service.start()
            except (OSError, subprocess.SubprocessError) as error:
                service.state = FAILED
                self._error(f"Cannot start {service.spec.label}: {getattr(error, 'strerror', None) or error}")
                continue
            self._log(f"Started {service.spec.label} (pid {service.process.pid})")
            self._selector.register(service.output, selectors.EVENT_READ, service)
        self._report()

    def _supervise(self) -> None:
        while self._signals.stop_requested is None:
            self._report()
            timeout = PROBE_INTERVAL if self._workspace_waiting() else 1.0
            for key, _ in self._selector.select(timeout):
                if key.data is None:
                    self._signals.drain()
                else:
                    self._take_output(key.data)
            self._reap()
            self._probe()
        self._log(f"Received {self._signals.stop_requested.name}")

    def _take_output(self, service: Service) -> None:
        if not service.read_output():
            self._release_output(service)
        if service.ready and service.state == STARTING and service.key != WORKSPACE:
            service.state = RUNNING
            self._log(f"{service.spec.label} is running")

    def _reap(self) -> None:
        for service in self._services:
            if service.state in (STARTING, RUNNING) and service.process is not None:
                code = service.process.poll()
                if code is None:
                    continue
                self._release_output(service)
                service.state = FAILED
                ending = f"exit status {code}" if code >= 0 else f"signal {-code}"
                tail = service.log_tail()
                self._error(f"{service.spec.label} stopped unexpectedly ({ending})" + (f":\n{tail}" if tail else ""))

    def _workspace_waiting(self) -> bool:
        service = self._service(WORKSPACE)
        return service.ready and service.state == STARTING

    def _probe(self) -> None:
        if not self._workspace_waiting() or time.monotonic() < self._next_probe:
            return
        self._next_probe = time.monotonic() + PROBE_INTERVAL
        if workspace.answers(self._layout.workspace_port):
            self._service(WORKSPACE).state = RUNNING
            self._log(f"The Workspace answers on 127.0.0.1:{self._layout.workspace_port}")

    def _stop_all(self) -> None:
        """Stops the services, each with its own signal: first those that use
        the databases, then the databases."""
        self._stopping = True
        for databases in (False, True):
            wave = [service for service in self._services if service.spec.database == databases]
            for service in wave:
                if service.process is not None and service.process.poll() is None:
                    service.state = STOPPING
                    service.signal_stop()
            self._report()
            self._await_ends([service for service in wave if service.state == STOPPING])
            for service in wave:
                self._release_output(service)
                service.state = STOPPED
            self._report()

    def _await_ends(self, services: list[Service]) -> None:
        """Waits until every one of `services` has ended, however long that
        takes. Their output still goes to their logs meanwhile, so that a
        service writing while it stops never blocks on a full pipe."""
        waiting = list(services)
        notice = time.monotonic() + STOP_NOTICE_INTERVAL
        while True:
            for service in [service for service in waiting if service.process.poll() is not None]:
                waiting.remove(service)
                self._log(f"Stopped {service.spec.label}")
            if not waiting:
                return
            if time.monotonic() >= notice:
                self._error(f"Still waiting for {_names(waiting)} to stop")
                notice = time.monotonic() + STOP_NOTICE_INTERVAL
            # A child's end wakes the loop through the signal wake-up pipe.
            for key, _ in self._selector.select(max(0.0, notice - time.monotonic())):
                if key.data is None:
                    self._signals.drain()
                else:
                    self._take_output(key.data)

    def _release_output(self, service: Service) -> None:
        if service.output is not None:
            self._selector.unregister(service.output)
            service.close()

    def _report(self) -> None:
        services = {service.key: service.state for service in self._services}
        self._reporter.report(self._message(), services)

    def _message(self) -> str:
        if self._stopping:
            if all(service.state == STOPPED for service in self._services):
                return MESSAGE_STOPPED
            return MESSAGE_STOPPING
        failed = [service for service in self._services if service.state == FAILED]
        if failed:
            return f"{failed[0].spec.label} stopped. Open the logs folder for details."
        if all(service.state == RUNNING for service in self._services):
            return MESSAGE_RUNNING
        return MESSAGE_STARTING

    def _service(self, key: str) -> Service:
        return next(service for service in self._services if service.key == key)

    def _error(self, text: str) -> None:
        self._log(text)
        tell(text)

    def _log(self, text: str) -> None:
        stamp = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        try:
            os.write(self._events, f"{stamp} {text}\n".encode("utf-8", "replace"))
        except OSError:
            pass


def _names(services: list[Service]) -> str:
    labels = [service.spec.label for service in services]
    return labels[0] if len(labels) == 1 else ", ".join(labels[:-1]) + " and " + labels[-1]
