"""The authorized_keys lines of a client and the forced commands in them.

sshd runs a forced command through the account's login shell whatever the
connection asked for, so the key alone decides what runs.  The command names
everything the SSH gate needs (interpreter, gate program, data folder, client
id, and the Workspace port when one other than the default was set): sshd
passes none of the client's environment, and the session's HOME comes from
the password database, not from the server app.

Quoting has two layers: shlex quotes each word for the shell, then every
double quote is escaped for the `command="..."` option, the only escape sshd
undoes there.  The data folder usually holds a space ("Application Support").
"""

from __future__ import annotations

import os
import shlex
import sys
import time
from pathlib import Path

from app.services import access_store

PAYLOAD = Path(__file__).resolve().parents[2]
GATE_PROGRAM = PAYLOAD / "ssh_gate.py"

ONE_TIME = "one-time"
IDENTITY = "identity"

# -B: the payload may be read-only; -E and -s: a shell start-up file's
# PYTHON* variables or the account's own packages must not change our code.
INTERPRETER_OPTIONS = ("-B", "-E", "-s")


def interpreter() -> str:
    """The interpreter running this code: the runtime's own in production."""
    executable = sys.executable
    if not executable or not os.path.isabs(executable):
        raise access_store.AccessError("Cannot tell which Python interpreter runs the client-access service.")
    return executable


def forced_command(kind: str, data: str, client_id: str, workspace_port: int | None) -> str:
    words = [interpreter(), *INTERPRETER_OPTIONS, str(GATE_PROGRAM), kind, "--data", os.path.abspath(data),
             "--id", client_id]
    if workspace_port is not None:
        words += ["--workspace-port", str(workspace_port)]
    return shlex.join(words)


def _option(command: str) -> str:
    """The `command="..."` option: sshd turns only \\" back into a quote."""
    return 'command="' + command.replace('"', '\\"') + '"'


def _line(options: list[str], public_key: str, client_id: str) -> str:
    line = f"{','.join(options)} {public_key} {access_store.client_comment(client_id)}"
    # A line break here would authorize a line of someone else's choosing.
    if any(character in line for character in "\r\n\0"):
        raise access_store.AccessError("A key line cannot hold a line break or NUL.")
    return line + "\n"


def one_time_line(public_key: str, data: str, client_id: str, expires: int, workspace_port: int | None) -> str:
    """The one-time key: enrollment (or revocation) until `expires`, which
    sshd itself enforces too."""
    expiry = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(expires))
    command = forced_command(ONE_TIME, data, client_id, workspace_port)
    return _line(["restrict", f'expiry-time="{expiry}"', _option(command)], public_key, client_id)


def identity_line(public_key: str, data: str, client_id: str, workspace_port: int | None) -> str:
    command = forced_command(IDENTITY, data, client_id, workspace_port)
    return _line(["restrict", _option(command)], public_key, client_id)
