"""The server as `scripts/start.sh` runs it without a display
(scripts/foreground-server.py), from this build's server resources, on the
Workspace's own port 58090.

Runs in network and process namespaces of its own (see CMakeLists.txt): the
port is this test's alone, and every process it starts stays in sight.
"""

from __future__ import annotations

import fcntl
import http.server
import json
import os
import queue
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.request
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
HELPER = SOURCE / "scripts" / "foreground-server.py"
PORT = 58090
WORKSPACE = f"http://127.0.0.1:{PORT}/graph"
LABELS = ("PostgreSQL", "Qdrant", "Neo4j", "Quendra API", "Workspace", "Task worker", "Vault watcher")
LIMIT = 180.0  # wide: a loaded machine


@pytest.fixture(scope="module", autouse=True)
def private_network():
    """Brings up the loopback of the fresh network namespace; refuses to run
    on the machine's own, where 58090 belongs to whoever runs Quendra."""
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
        if flags & IFF_UP:
            pytest.fail("run in a network namespace of its own (unshare --net), as CTest does")
        fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | IFF_UP))
    yield


@pytest.fixture
def home(tmp_path):
    folder = tmp_path / "home"
    folder.mkdir()
    yield folder
    others = _other_processes()
    for pid in others:
        os.kill(pid, signal.SIGKILL)
    assert not others, "processes were left running"


def _environment(home: Path) -> dict[str, str]:
    environment = dict(os.environ, HOME=str(home), QUENDRA_MAC_DATA=str(home / "data"),
                       QUENDRA_SERVER_RESOURCES=os.environ["QUENDRA_SERVER_RESOURCES"])
    environment.pop("QUENDRA_WORKSPACE_PORT", None)
    return environment


def _other_processes() -> list[int]:
    """Live processes of this namespace other than this one (zombies are
    reaped)."""
    deadline = time.monotonic() + LIMIT
    while True:
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    break
            except ChildProcessError:
                break
        others = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit() and int(entry.name) != os.getpid():
                try:
                    state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
                except (OSError, IndexError):
                    continue
                if state != "Z":
                    others.append(int(entry.name))
        if not others or time.monotonic() > deadline:
            return others
        time.sleep(0.1)


class Helper:
    """foreground-server.py in a session of its own, as in a terminal, with
    its output lines collected."""

    def __init__(self, home: Path) -> None:
        self.lines: queue.Queue[str | None] = queue.Queue()
        self.output: list[str] = []
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(HELPER)], env=_environment(home), stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def wait_for_line(self, text: str) -> None:
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {text!r} in time:\n" + "".join(self.output)) from None
            if line is None:
                raise AssertionError(f"ended without {text!r}:\n" + "".join(self.output))
            if line.rstrip("\n") == text:
                return

    def end(self) -> tuple[int, str]:
        """Waits for the end; its status and output."""
        code = self.process.wait(LIMIT)
        self._reader.join(LIMIT)
        return code, "".join(self.output)

    def failure(self) -> tuple[int, str]:
        """Like `end`, for a start that must fail: stops at once should it
        say that Quendra runs."""
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no end in time:\n" + "".join(self.output)) from None
            if line is None:
                return self.end()
            if line.startswith("Quendra is running"):
                raise AssertionError("a failed start was reported as running:\n" + "".join(self.output))

    def _read(self) -> None:
        for line in self.process.stdout:
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)


def _status(home: Path) -> dict:
    return json.loads((home / "data" / "status.json").read_text())


def test_a_start_is_done_when_all_services_run_and_ctrl_c_stops_it(home):
    helper = Helper(home)
    try:
        helper.wait_for_line(f"Quendra is running. Workspace: {WORKSPACE}")
        shown = "".join(helper.output)
        for label in LABELS:
            assert f"\n{label}: Running\n" in shown
        with urllib.request.urlopen(WORKSPACE, timeout=30) as response:
            assert response.status == 200
        # Ctrl-C in a terminal reaches the whole foreground process group.
        os.killpg(helper.process.pid, signal.SIGINT)
        code, output = helper.end()
    finally:
        if helper.process.poll() is None:
            os.killpg(helper.process.pid, signal.SIGKILL)
    assert code == 0, output
    assert "Server stopped" in output.splitlines(), output
    assert "{" not in output and "\\u" not in output, output
    assert set(_status(home)["services"].values()) == {"Stopped"}


def test_a_second_start_on_the_same_data_folder_fails_and_leaves_the_first(home):
    first = subprocess.Popen([str(SOURCE / "scripts" / "run-server.sh")], env=_environment(home),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                record = _status(home)
            except (OSError, ValueError):
                record = {}
            if record.get("pid") == first.pid and set(record["services"].values()) == {"Running"}:
                break
            assert first.poll() is None and time.monotonic() < deadline, "the first server did not start"
            time.sleep(0.1)

        code, output = Helper(home).failure()
        assert code != 0, output
        assert "Quendra is running" not in output
        assert "Quendra did not start:" in output
        assert f"Another Quendra server is already running with the data folder {home / 'data'}" in output
        assert first.poll() is None
        assert _status(home)["pid"] == first.pid
    finally:
        first.terminate()
        assert first.wait(LIMIT) == 0


class _Graph(http.server.BaseHTTPRequestHandler):
    def do_GET(self) -> None:  # noqa: N802
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *_arguments) -> None:
        pass


@pytest.mark.parametrize("holder", ["answers /graph", "does not answer"])
def test_a_start_on_a_taken_port_fails_and_stops_what_it_started(home, holder):
    if holder == "answers /graph":
        other = http.server.HTTPServer(("127.0.0.1", PORT), _Graph)
        thread = threading.Thread(target=other.serve_forever, daemon=True)
        thread.start()
    else:
        other = socket.socket()
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind(("127.0.0.1", PORT))
        other.listen()
    try:
        code, output = Helper(home).failure()
    finally:
        if holder == "answers /graph":
            other.shutdown()
            thread.join()
            other.server_close()
        else:
            other.close()
    assert code == 1, output
    assert "Quendra is running" not in output
    assert "Quendra did not start:" in output
    assert f"cannot listen on 127.0.0.1:{PORT}: Address already in use" in output
    assert set(_status(home)["services"].values()) == {"Stopped"}
    assert _other_processes() == []
