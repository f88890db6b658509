"""The SSH gate: what a client's key runs on the server.

Every client key line forces the command

    PYTHON -B -E -s PAYLOAD/ssh_gate.py one-time|identity --data D --id ID [--workspace-port N]

and the gate picks the service from the key's kind and from the command the
client asked for (SSH_ORIGINAL_COMMAND):

| key      | asked for        | service                                               |
|----------|------------------|-------------------------------------------------------|
| one-time | nothing          | enrollment: {"publicKey": LINE} in, {"ok": true} out   |
| one-time | `quendra-revoke` | revoke this client, {"ok": true}                       |
| identity | nothing          | the MCP service for the data folder                    |
| identity | `quendra-revoke` | revoke this client, {"ok": true}                       |
| identity | `quendra-web`    | one Workspace request (app.services.web_tunnel)        |

Anything else is refused: one line "Quendra: ..." on standard error, status 1,
nothing changed.  Every request checks the client's record first: a one-time
key works while the record is "pending" and unexpired, an identity key while
it is "active".  Enrollment swaps the one-time line for the identity line and
marks the record "active" under the access lock, so the one-time key enrolls
once.  An MCP session ends within a few seconds of its client's revocation.

Paths come from this command line and the record only: the session's HOME is
the account's, not the server app's.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time

from app import json_input
from app.services import access_inputs, access_store, key_lines, web_tunnel
from app.services.access_inputs import InputError
from app.services.access_store import AccessError
from app.services.web_tunnel import TunnelError

REVOKE_COMMAND = "quendra-revoke"
WEB_COMMAND = "quendra-web"
MCP_PROGRAM = key_lines.PAYLOAD / "mcp_server.py"

MAX_ENROLLMENT_BYTES = 16 * 1024
# How often a running MCP session looks whether its client was revoked.
REVOCATION_CHECK_SECONDS = 2.0

OK_REPLY = b'{"ok":true}\n'
USAGE = "Usage: ssh_gate.py one-time|identity --data FOLDER --id ID [--workspace-port PORT]\n"


class Refusal(Exception):
    """A request the gate does not serve; the message goes to the client."""


def _parse(arguments: list[str]) -> tuple[str, str, str, int | None] | None:
    command = key_lines.gate_arguments(arguments)
    if command is None:
        return None
    return command.kind, command.data, command.client_id, command.workspace_port


# --- record checks ----------------------------------------------------------------


def _check_state(record: dict | None, kind: str, enrolling: bool) -> None:
    if record is None:
        raise Refusal(access_store.UNKNOWN_CLIENT)
    state = record.get("state")
    if state == access_store.REVOKED:
        raise Refusal("This client's access was revoked.")
    if kind == key_lines.IDENTITY:
        if state != access_store.ACTIVE:
            raise Refusal("This client is not enrolled.")
        return
    if state != access_store.PENDING:
        raise Refusal("This one-time setup key has already been used.")
    expires = record.get("expires")
    if enrolling and not (isinstance(expires, int) and time.time() < expires):
        raise Refusal("This one-time setup key has expired. Create a new download on the server.")


def _checked_record(data: str, client_id: str, kind: str, enrolling: bool = False) -> dict:
    try:
        record = access_store.read_record(data, client_id)
    except AccessError as error:
        raise Refusal(str(error)) from error
    _check_state(record, kind, enrolling)
    return record


# --- services ---------------------------------------------------------------------


def enroll(data: str, client_id: str, workspace_port: int | None) -> None:
    line = sys.stdin.buffer.readline(MAX_ENROLLMENT_BYTES + 1)
    if len(line) > MAX_ENROLLMENT_BYTES:
        raise Refusal("The enrollment request is too large.")
    try:
        request = json_input.loads(line)
    except (ValueError, UnicodeDecodeError) as error:
        raise Refusal("The enrollment request is not a JSON object.") from error
    if not isinstance(request, dict) or not isinstance(request.get("publicKey"), str):
        raise Refusal("The enrollment request has no public key.")
    try:
        public_key = access_inputs.client_public_key(request["publicKey"])
    except InputError as error:
        raise Refusal(str(error)) from error
    identity = key_lines.identity_line(public_key, data, client_id, workspace_port)
    with access_store.access_lock(data, create=False):
        record = _checked_record(data, client_id, key_lines.ONE_TIME, enrolling=True)
        # Every line of the client goes, the one-time key's with it.
        access_store.replace_client_lines(access_store.record_keys_file(record), client_id, identity)
        record["state"] = access_store.ACTIVE
        access_store.write_record(data, record)
    _answer(OK_REPLY)


def revoke(data: str, client_id: str, kind: str) -> None:
    with access_store.access_lock(data, create=False):
        _checked_record(data, client_id, kind)
        access_store.revoke_locked(data, client_id)
    _answer(OK_REPLY)


def web(workspace_port: int | None) -> None:
    envelope = web_tunnel.read_envelope(sys.stdin.buffer)
    reply = web_tunnel.forward(envelope, workspace_port or web_tunnel.DEFAULT_WORKSPACE_PORT)
    _answer(web_tunnel.reply_bytes(reply))


def mcp(data: str, client_id: str) -> int:
    """Runs the MCP service on the session's own standard streams and ends it
    when the client is revoked meanwhile."""
    child = subprocess.Popen([key_lines.interpreter(), *key_lines.INTERPRETER_OPTIONS, str(MCP_PROGRAM),
                              "--data", data])

    def end_child(_signal: int, _frame: object) -> None:
        child.terminate()

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, end_child)
    while True:
        try:
            status = child.wait(timeout=REVOCATION_CHECK_SECONDS)
        except subprocess.TimeoutExpired:
            if _is_active(data, client_id):
                continue
            child.terminate()
            child.wait()
            raise Refusal("This client's access was revoked.")
        return status if status >= 0 else 128 - status


def _is_active(data: str, client_id: str) -> bool:
    try:
        _checked_record(data, client_id, key_lines.IDENTITY)
    except (Refusal, OSError):
        return False
    return True


def _answer(data: bytes) -> None:
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


# --- dispatch ---------------------------------------------------------------------


def serve(kind: str, data: str, client_id: str, workspace_port: int | None, command: str | None) -> int:
    if kind == key_lines.ONE_TIME:
        if command is None:
            enroll(data, client_id, workspace_port)
        elif command == REVOKE_COMMAND:
            revoke(data, client_id, kind)
        else:
            raise Refusal("The one-time setup key can only enroll this client.")
        return 0
    if command is None:
        _checked_record(data, client_id, kind)
        return mcp(data, client_id)
    if command == REVOKE_COMMAND:
        revoke(data, client_id, kind)
    elif command == WEB_COMMAND:
        _checked_record(data, client_id, kind)
        web(workspace_port)
    else:
        raise Refusal("Quendra does not offer this command over SSH.")
    return 0


def main(arguments: list[str]) -> int:
    parsed = _parse(arguments)
    if parsed is None:
        sys.stderr.write(USAGE)
        return 2
    try:
        return serve(*parsed, os.environ.get("SSH_ORIGINAL_COMMAND"))
    except (Refusal, AccessError, InputError, TunnelError) as error:
        print(f"Quendra: {error}", file=sys.stderr)
    except OSError as error:
        where = f" ({error.filename})" if error.filename else ""
        print(f"Quendra: {error.strerror or error}{where}", file=sys.stderr)
    return 1
