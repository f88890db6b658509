"""Helpers for the client-access tests: a client app archive, the commands
as the server app runs them, the key lines as sshd reads them, and a small
stand-in for the Workspace."""

from __future__ import annotations

import json
import os
import pwd
import re
import stat
import subprocess
import threading
import zipfile
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

PAYLOAD = Path(__file__).resolve().parents[2] / "serverside" / "payload"
PYTHON = "/usr/bin/python3"
COMMAND_TIMEOUT = 180
APP = "Quendra Client.app"
APP_PROGRAM = f"{APP}/Contents/MacOS/Quendra Client"
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def make_app_zip(path: Path) -> Path:
    """A client app archive as packaging makes it: Unix modes, a symbolic link."""
    entries = [
        (f"{APP}/", stat.S_IFDIR | 0o755, b""),
        (f"{APP}/Contents/", stat.S_IFDIR | 0o755, b""),
        (f"{APP}/Contents/Info.plist", stat.S_IFREG | 0o644, b"<plist/>"),
        (APP_PROGRAM, stat.S_IFREG | 0o755, b"\x7fELF" + bytes(range(256)) * 64),
        (f"{APP}/Contents/Resources/Current", stat.S_IFLNK | 0o777, b"../MacOS"),
    ]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, mode, data in entries:
            info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
            info.create_system = 3
            info.external_attr = mode << 16
            archive.writestr(info, data)
    return path


@dataclass
class Server:
    """A server account as the client-access commands see it."""

    data: Path
    home: Path
    host_key_file: Path
    tmp: Path
    workspace_port: int | None = None
    # The source payload by default; the packaged one runs with the runtime's interpreter.
    python: str = PYTHON
    payload: Path = PAYLOAD

    @property
    def authorized_keys(self) -> Path:
        return self.home / ".ssh" / "authorized_keys"

    @property
    def records(self) -> Path:
        return self.data / "client-access" / "records"

    def environment(self) -> dict[str, str]:
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "QUENDRA_SSH_HOST_KEY_FILE": str(self.host_key_file),
            "PYTHONDONTWRITEBYTECODE": "1",
            "PYTHONNOUSERSITE": "1",
        }
        if self.workspace_port is not None:
            env["QUENDRA_WORKSPACE_PORT"] = str(self.workspace_port)
        return env

    def run(self, command: str, *arguments: str) -> subprocess.CompletedProcess:
        """Runs a client-access command exactly as the server app does."""
        return subprocess.run(
            [self.python, "-m", "app.services.client_access", command, "--data", str(self.data), *arguments],
            cwd=self.payload, env=self.environment(), capture_output=True, text=True, timeout=COMMAND_TIMEOUT,
        )

    def create(self, output: Path, app_zip: Path, label: str = "My Mac", host: str = "127.0.0.1",
               port: str = "22", user: str | None = None) -> subprocess.CompletedProcess:
        return self.run("create", "--host", host, "--user", user or login_name(), "--port", port,
                        "--label", label, "--app-zip", str(app_zip), "--output", str(output))

    def create_ok(self, output: Path, app_zip: Path, **options: str) -> dict:
        """Creates a client and returns its connection file's profile."""
        result = self.create(output, app_zip, **options)
        assert result.returncode == 0, result.stderr
        return connection_profile(output)

    def list(self) -> list[dict]:
        result = self.run("list")
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)

    def states(self) -> dict[str, str]:
        return {client["id"]: client["state"] for client in self.list()}

    def revoke(self, client_id: str) -> subprocess.CompletedProcess:
        return self.run("revoke", "--id", client_id)

    def record(self, client_id: str) -> dict:
        return json.loads((self.records / f"{client_id}.json").read_text())

    def key_lines(self, client_id: str | None = None) -> list[str]:
        """Lines of authorized_keys (of one client when given)."""
        if not self.authorized_keys.exists():
            return []
        lines = self.authorized_keys.read_bytes().decode("utf-8", "replace").split("\n")
        if client_id is None:
            return lines
        return [line for line in lines if line.split()[-1:] == [f"quendra-client:{client_id}"]]

    def snapshot(self) -> dict[str, bytes]:
        """Every file that client access may change, to show nothing did."""
        files = {}
        for folder in (self.data, self.home):
            for path in sorted(folder.rglob("*")):
                if path.is_file() and path.name != "memories.sqlite3":
                    files[str(path)] = path.read_bytes()
        return files


def login_name() -> str:
    return pwd.getpwuid(os.getuid()).pw_name


def connection_profile(download: Path) -> dict:
    with zipfile.ZipFile(download) as archive:
        return json.loads(archive.read("Connection.quendraclient"))


def connection_text(download: Path) -> bytes:
    with zipfile.ZipFile(download) as archive:
        return archive.read("Connection.quendraclient")


def forced_command(line: str) -> str:
    """The command of a key line, read as sshd reads it: a backslash escapes
    a double quote and nothing else, so in \\\\" the first backslash stays."""
    match = re.search(r'(?:^|,)command="', line)
    assert match, line
    command, i = [], match.end()
    while line[i] != '"':
        if line[i] == "\\" and line[i + 1] == '"':
            i += 1
        command.append(line[i])
        i += 1
    return "".join(command)


def run_forced_command(line: str, original_command: str | None = None, stdin: bytes = b"",
                       timeout: float = COMMAND_TIMEOUT) -> subprocess.CompletedProcess:
    """Runs a key line's command as sshd would: through the shell, with the
    account's HOME (not the server app's) and SSH_ORIGINAL_COMMAND."""
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "SHELL": "/bin/bash"}
    if original_command is not None:
        env["SSH_ORIGINAL_COMMAND"] = original_command
    return subprocess.run(["/bin/bash", "-c", forced_command(line)], input=stdin, env=env,
                          capture_output=True, timeout=timeout)


def enrollment_line(public_key: str) -> bytes:
    return json.dumps({"publicKey": public_key}).replace("/", "\\/").encode() + b"\n"


def client_public_key(folder: Path) -> str:
    """The client's key line as `ssh-keygen -y` prints it (with its comment)."""
    # Here, not at the top: tests/support/client_download.py uses this module
    # without the SSH test server's folder on its path.
    from sshd_server import make_client_key

    key = make_client_key(folder, comment="ana@Anas-MacBook.local")
    printed = subprocess.run(["/usr/bin/ssh-keygen", "-y", "-f", str(key.private_key)],
                             capture_output=True, text=True, check=True).stdout.strip()
    assert printed.endswith(" ana@Anas-MacBook.local")
    return printed


# The MCP connection test's opening: initialize, then tools/list.
MCP_START = (
    b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{}}}\n'
    b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
    b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n'
)


# --- a stand-in for the Workspace ----------------------------------------------------


class _Workspace(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_arguments: object) -> None:
        pass

    def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
        if self.path == "/graph?view=all":
            self._send(200, b"<h1>Graph</h1>", [("Content-Type", "text/html; charset=utf-8"),
                                                 ("X-Frame-Options", "DENY"), ("Connection", "keep-alive")])
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            for chunk in (b"first ", b"second"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self._send(404, b"no such page", [("Content-Type", "text/plain")])

    def do_POST(self) -> None:  # noqa: N802
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        echo = json.dumps({"body": body.decode("latin-1"), "contentType": self.headers.get("Content-Type"),
                           "ui": self.headers.get("X-Quendra-UI"), "host": self.headers.get("Host")})
        self._send(201, echo.encode(), [("Content-Type", "application/json")])

    def _send(self, status: int, body: bytes, headers: list[tuple[str, str]]) -> None:
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class StandInWorkspace:
    """The Workspace's HTTP server on 127.0.0.1 at a free port, until stopped."""

    def __init__(self) -> None:
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), _Workspace)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
