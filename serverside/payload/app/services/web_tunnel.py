"""`quendra-web`: one browser request carried over SSH to the Workspace.

In: one line, a JSON object {"method", "path", "headers", "body"} with the
body in standard Base64.  Out: one JSON object {"status", "headers", "body"}
with the Workspace's answer, its body in standard Base64 without line breaks.
The client's gateway frames the browser's response itself, so the reply
never carries Content-Length, Connection or Transfer-Encoding.

The Workspace listens on 127.0.0.1, port 58090 unless QUENDRA_WORKSPACE_PORT
names another (the server process reads the same variable).  Over SSH the
variable does not arrive; the port then comes from the forced command.
"""

from __future__ import annotations

import base64
import http.client
import json
import os
import re
from dataclasses import dataclass
from typing import BinaryIO

from app import json_input
from app.services import access_inputs

DEFAULT_WORKSPACE_PORT = 58090
WORKSPACE_PORT_VARIABLE = "QUENDRA_WORKSPACE_PORT"
WORKSPACE_HOST = "127.0.0.1"

# The gateway sends at most 1 MiB of body (Base64 makes 4/3 of it) and takes
# at most 32 MiB back; it gives up on the whole exchange after 320 s.
MAX_ENVELOPE_BYTES = 2 * 1024 * 1024
MAX_REPLY_BODY = 32 * 1024 * 1024
REQUEST_TIMEOUT = 300.0

METHODS = ("GET", "POST")
# Framing is the gateway's and http.client's business, never the browser's.
_DROPPED_REPLY_HEADERS = frozenset({"content-length", "connection", "transfer-encoding"})
_DROPPED_REQUEST_HEADERS = frozenset({"host", "content-length", "connection", "transfer-encoding"})
_TOKEN = re.compile(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+")
_PATH = re.compile(r"/[\x21-\x7e]*")


class TunnelError(Exception):
    """The request cannot be carried; the message says why."""


def configured_port(value: str | None = None) -> int | None:
    """The Workspace port the environment names, or None for the default."""
    text = os.environ.get(WORKSPACE_PORT_VARIABLE) if value is None else value
    if not text:
        return None
    try:
        return access_inputs.port(text)
    except access_inputs.InputError as error:
        raise access_inputs.InputError(f"{WORKSPACE_PORT_VARIABLE} must be a port number from 1 to 65535.") from error


@dataclass(frozen=True)
class Envelope:
    method: str
    path: str
    headers: dict[str, str]
    body: bytes


def read_envelope(stream: BinaryIO) -> Envelope:
    line = stream.readline(MAX_ENVELOPE_BYTES + 1)
    if len(line) > MAX_ENVELOPE_BYTES:
        raise TunnelError("The web request is too large.")
    try:
        value = json_input.loads(line)
    except (ValueError, UnicodeDecodeError) as error:
        raise TunnelError("The web request is not a JSON object.") from error
    return parse_envelope(value)


def parse_envelope(value: object) -> Envelope:
    if not isinstance(value, dict):
        raise TunnelError("The web request is not a JSON object.")
    method, path, headers, body = (value.get(key) for key in ("method", "path", "headers", "body"))
    if method not in METHODS:
        raise TunnelError("The web request's method must be GET or POST.")
    # One leading slash: "//host/x" would name another server to some parsers.
    if not isinstance(path, str) or not _PATH.fullmatch(path) or path.startswith("//"):
        raise TunnelError("The web request's path is not valid.")
    if headers is None:
        headers = {}
    if not isinstance(headers, dict) or not all(
        isinstance(name, str) and _TOKEN.fullmatch(name) and isinstance(text, str) and _safe_value(text)
        for name, text in headers.items()
    ):
        raise TunnelError("The web request's headers are not valid.")
    if not isinstance(body, str):
        raise TunnelError("The web request's body is missing.")
    try:
        data = access_inputs.strict_base64(body)
    except access_inputs.InputError as error:
        raise TunnelError("The web request's body is not standard Base64.") from error
    forwarded = {name: text for name, text in headers.items() if name.lower() not in _DROPPED_REQUEST_HEADERS}
    return Envelope(method, path, forwarded, data)


def _safe_value(text: str) -> bool:
    return all(character == "\t" or " " <= character <= "~" for character in text)


def forward(envelope: Envelope, port: int, timeout: float = REQUEST_TIMEOUT) -> dict:
    """Makes the request to the Workspace and returns the reply object."""
    connection = http.client.HTTPConnection(WORKSPACE_HOST, port, timeout=timeout)
    try:
        body = envelope.body if envelope.body or envelope.method == "POST" else None
        connection.request(envelope.method, envelope.path, body=body, headers=envelope.headers)
        response = connection.getresponse()
        data = response.read(MAX_REPLY_BODY + 1)
        header_list = response.getheaders()
    except (OSError, http.client.HTTPException) as error:
        raise TunnelError(f"The Workspace did not answer on port {port}: {error}") from error
    finally:
        connection.close()
    if len(data) > MAX_REPLY_BODY:
        raise TunnelError("The Workspace's answer is too large.")
    if not 200 <= response.status <= 599:
        raise TunnelError(f"The Workspace answered with status {response.status}.")
    headers: dict[str, str] = {}
    for name, text in header_list:
        if name.lower() in _DROPPED_REPLY_HEADERS:
            continue
        # One object member per name: repeated headers are joined as HTTP allows.
        headers[name] = f"{headers[name]}, {text}" if name in headers else text
    return {"status": response.status, "headers": headers, "body": base64.b64encode(data).decode("ascii")}


def reply_bytes(reply: dict) -> bytes:
    return json.dumps(reply, separators=(",", ":")).encode("ascii") + b"\n"
