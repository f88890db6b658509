"""The Workspace's HTTP server on 127.0.0.1: request checks and framing.

Loopback is open to every account of the machine, and the memories are the
account's own: a connection is served only when the kernel names the account
that runs the Workspace as the owner of its other end. Everything that should
reach the pages (the server app's web view, the user's browser, the
`quendra-web` tunnel, which runs under the same account) does so unchanged.

Pages come from the browser of the server app, or from another Mac through
the client's gateway and the `quendra-web` tunnel, which forwards only a
form's Content-Type and drops Origin. So a request is refused when its Host
names another site (DNS rebinding) or, for a form, when it carries an Origin
other than the Workspace's own (a page of another site posting here).

A refused stranger leaves one short line in the log, whatever the request
held, and the log keeps under a bound: another account must not be able to
fill the owner's disk.
"""

from __future__ import annotations

import os
import signal
import sys
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from app import VERSION
from app.memory_store import MemoryStore, StoreError
from app.server import READY_LINE
from app.server.folders import LOGS_NAME
from app.server.rotating_log import RotatingLog
from app.workspace import HOST, pages, socket_owner
from app.workspace.site import Page, Site

MAX_FORM_BYTES = 1024 * 1024
# The log the server gives the Workspace as its standard error, and its bound.
LOG_NAME = "dashboard.log"
LOG_LIMIT = 1024 * 1024
LOG_BACKUPS = 2
# How much of a refused stranger's request line its log line shows.
_STRANGER_EXCERPT = 80
_FORM_TYPE = "application/x-www-form-urlencoded"
_SECURITY_HEADERS = (
    ("Cache-Control", "no-store"),
    ("X-Content-Type-Options", "nosniff"),
    ("Referrer-Policy", "no-referrer"),
    ("Content-Security-Policy",
     "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'"),
)

_STRANGER_TEXT = "The Workspace answers only the account that runs the server."


class WorkspaceServer(ThreadingHTTPServer):
    daemon_threads = True
    socket_tables = socket_owner.SOCKET_TABLES

    def __init__(self, port: int, store: MemoryStore) -> None:
        super().__init__((HOST, port), WorkspaceHandler)
        self.port = self.server_address[1]
        self.site = Site(store, self.port)
        self.allowed_hosts = {f"{HOST}:{self.port}", f"localhost:{self.port}"}
        self.allowed_origins = {f"http://{host}" for host in self.allowed_hosts}


class WorkspaceHandler(BaseHTTPRequestHandler):
    server: WorkspaceServer
    server_version = f"QuendraWorkspace/{VERSION}"
    sys_version = ""
    # A client that stalls is dropped instead of holding a thread.
    timeout = 30

    def setup(self) -> None:
        super().setup()
        # Once per connection: the connecting socket's owner cannot change.
        self._stranger = not socket_owner.peer_is_owner(self.connection, tables=self.server.socket_tables)

    def parse_request(self) -> bool:
        # After the request line and headers are read, so the refusal is an
        # answer of the request's own HTTP version, but before any method runs.
        if not super().parse_request():
            return False
        if self._stranger:
            self._send(Page(403, pages.message_page("Forbidden", _STRANGER_TEXT), (("Connection", "close"),)))
            return False
        return True

    def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
        if not self._stranger:
            super().log_request(code, size)
            return
        if isinstance(code, HTTPStatus):
            code = code.value
        self.log_message("refused to another account: %s (%s)", _excerpt(self.requestline), code)

    def log_error(self, format: str, *args: object) -> None:  # noqa: A002 (the http.server naming)
        # Every error reply is logged once more by log_request, which for a
        # stranger is the one line its request gets.
        if not self._stranger:
            super().log_error(format, *args)

    def do_GET(self) -> None:  # noqa: N802 (the http.server naming)
        refusal = self._refusal()
        self._send(refusal or self.server.site.get(self._path()))

    def do_POST(self) -> None:  # noqa: N802
        page = self._refusal(form=True)
        if page is None:
            form = self._read_form()
            page = form if isinstance(form, Page) else self.server.site.post(self._path(), form)
        self._send(page)

    def _path(self) -> str:
        return urlsplit(self.path).path

    def _refusal(self, form: bool = False) -> Page | None:
        host = self.headers.get("Host")
        if host is not None and host.strip().lower() not in self.server.allowed_hosts:
            return _plain(403, "Forbidden", "This address does not belong to the Workspace.")
        origin = self.headers.get("Origin")
        if form and origin is not None and origin.strip().lower() not in self.server.allowed_origins:
            return _plain(403, "Forbidden", "Forms from other sites are not accepted.")
        if not self.path.startswith("/"):
            return _plain(400, "Bad request", "The request names no page.")
        return None

    def _read_form(self) -> dict[str, list[str]] | Page:
        if self.headers.get("Transfer-Encoding") is not None:
            return _plain(400, "Bad request", "Send the form with a Content-Length.")
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return _plain(411, "Length required", "Send the form with a Content-Length.")
        length_text = length_text.strip()
        if not (length_text.isascii() and length_text.isdigit()):
            return _plain(400, "Bad request", "The Content-Length is not a number.")
        length = int(length_text)
        if length > MAX_FORM_BYTES:
            self.close_connection = True
            return _plain(413, "Too large", "The form is too large.")
        body = self.rfile.read(length)
        if len(body) != length:
            return _plain(400, "Bad request", "The form ended early.")
        media_type = (self.headers.get("Content-Type") or "").split(";", 1)[0].strip().lower()
        if media_type != _FORM_TYPE:
            return _plain(415, "Unsupported form", "Forms are sent as application/x-www-form-urlencoded.")
        try:
            return parse_qs(body.decode("utf-8"), keep_blank_values=True, errors="strict", max_num_fields=50)
        except (UnicodeDecodeError, ValueError):
            return _plain(400, "Bad request", "The form cannot be read.")

    def _send(self, page: Page) -> None:
        body = page.html.encode("utf-8")
        self.send_response(page.status)
        if body:
            self.send_header("Content-Type", "text/html; charset=utf-8")
        for name, value in (*_SECURITY_HEADERS, *page.headers):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def _plain(status: int, title: str, text: str) -> Page:
    return Page(status, pages.message_page(title, text))


def _excerpt(text: str) -> str:
    """The start of `text` in printable ASCII other than the backslash
    (which the log would double), so its length is what the log gets."""
    shown = "".join(c if " " <= c <= "~" and c != "\\" else "?" for c in text[:_STRANGER_EXCERPT])
    return shown + ("..." if len(text) > _STRANGER_EXCERPT else "")


def _bound_the_log(data: str) -> None:
    """Keeps the log under its bound when standard error is the Workspace's
    log in the data folder, as the server starts it; a terminal or a pipe is
    left alone."""
    path = Path(data) / LOGS_NAME / LOG_NAME
    try:
        if not os.path.samestat(os.fstat(sys.stderr.fileno()), os.stat(path)):
            return
    except (OSError, ValueError):
        return
    sys.stderr = RotatingLog(sys.stderr.fileno(), path, LOG_LIMIT, LOG_BACKUPS)


def serve(data: str, port: int) -> int:
    """Serves the Workspace until SIGTERM or SIGINT; writes the ready line
    once the port is bound and the store is open."""
    stops = {signal.SIGTERM, signal.SIGINT}
    # Blocked before any thread exists, so every thread inherits the mask and
    # the stop signals reach only the sigwait below.
    signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    _bound_the_log(data)
    try:
        store = MemoryStore(data)
    except StoreError as error:
        print(f"Workspace: {error}", file=sys.stderr, flush=True)
        return 1
    try:
        server = WorkspaceServer(port, store)
    except OSError as error:
        print(f"Workspace: cannot listen on {HOST}:{port}: {error.strerror}", file=sys.stderr, flush=True)
        return 1
    thread = threading.Thread(target=server.serve_forever, name="workspace", daemon=True)
    thread.start()
    print(f"Workspace: serving http://{HOST}:{port}", file=sys.stderr, flush=True)
    sys.stdout.buffer.write(READY_LINE)
    sys.stdout.buffer.flush()
    received = signal.sigwait(stops)
    print(f"Workspace: received {signal.Signals(received).name}; stopping", file=sys.stderr, flush=True)
    server.shutdown()
    server.server_close()
    thread.join()
    return 0
