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

The interpreter and the gate program are named by absolute path, so a key
line breaks when the server app moves; the server process brings the lines
of its data folder to its own installation whenever it starts (`current_line`).
"""

from __future__ import annotations

import os
import shlex
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from app.services import access_inputs, access_store, web_tunnel
from app.services.access_inputs import InputError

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


@dataclass(frozen=True)
class GateCommand:
    """What a forced command asks of the gate."""

    kind: str
    data: str
    client_id: str
    workspace_port: int | None


def gate_arguments(arguments: list[str]) -> GateCommand | None:
    """The gate's arguments (after its program) in the form `forced_command`
    writes them; None for any other form."""
    if not arguments or arguments[0] not in (ONE_TIME, IDENTITY):
        return None
    pairs = arguments[1:]
    if len(pairs) % 2 != 0:
        return None
    options = dict(zip(pairs[::2], pairs[1::2]))
    if len(options) * 2 != len(pairs) or not {"--data", "--id"} <= set(options) <= {
        "--data", "--id", "--workspace-port"
    }:
        return None
    try:
        client_id = access_inputs.client_id(options["--id"])
        port = web_tunnel.configured_port(options.get("--workspace-port", ""))
    except InputError:
        return None
    if client_id != options["--id"] or not os.path.isabs(options["--data"]):
        return None
    return GateCommand(arguments[0], options["--data"], client_id, port)


def forced_command(kind: str, data: str, client_id: str, workspace_port: int | None) -> str:
    words = [interpreter(), *INTERPRETER_OPTIONS, str(GATE_PROGRAM), kind, "--data", os.path.abspath(data),
             "--id", client_id]
    if workspace_port is not None:
        words += ["--workspace-port", str(workspace_port)]
    return shlex.join(words)


_COMMAND_OPTION = 'command="'


def _option(command: str) -> str:
    """The `command="..."` option: sshd turns only \\" back into a quote."""
    return _COMMAND_OPTION + command.replace('"', '\\"') + '"'


def _checked(line: str) -> str:
    # A line break here would authorize a line of someone else's choosing.
    if any(character in line for character in "\r\n\0"):
        raise access_store.AccessError("A key line cannot hold a line break or NUL.")
    return line


def _line(options: list[str], public_key: str, client_id: str) -> str:
    return _checked(f"{','.join(options)} {public_key} {access_store.client_comment(client_id)}") + "\n"


def one_time_line(public_key: str, data: str, client_id: str, expires: int, workspace_port: int | None) -> str:
    """The one-time key: enrollment (or revocation) until `expires`, which
    sshd itself enforces too."""
    expiry = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(expires))
    command = forced_command(ONE_TIME, data, client_id, workspace_port)
    return _line(["restrict", f'expiry-time="{expiry}"', _option(command)], public_key, client_id)


def identity_line(public_key: str, data: str, client_id: str, workspace_port: int | None) -> str:
    command = forced_command(IDENTITY, data, client_id, workspace_port)
    return _line(["restrict", _option(command)], public_key, client_id)


# --- reading a line back, as sshd reads it ----------------------------------------


def _split_options(line: str) -> tuple[list[str], str] | None:
    """The options field of a key line cut at its commas, and the rest of the
    line from the first blank after it.  Inside double quotes a blank or a
    comma belongs to the value, and \\" is a quote that does not end it."""
    options, start, quoted, i = [], 0, False, 0
    while i < len(line) and (quoted or line[i] not in " \t"):
        if line[i] == "\\" and line[i + 1 : i + 2] == '"':
            i += 1
        elif line[i] == '"':
            quoted = not quoted
        elif line[i] == "," and not quoted:
            options.append(line[start:i])
            start = i + 1
        i += 1
    if quoted or i == len(line):
        return None
    options.append(line[start:i])
    return options, line[i:]


def _command_words(option: str) -> list[str] | None:
    if not option.startswith(_COMMAND_OPTION) or not option.endswith('"'):
        return None
    command = option[len(_COMMAND_OPTION) : -1].replace('\\"', '"')
    try:
        return shlex.split(command)
    except ValueError:
        return None


def current_line(line: str) -> tuple[GateCommand, str] | None:
    """For a key line whose forced command runs the SSH gate: what it asks of
    the gate, and the line with its command naming this interpreter and gate
    program (every other byte kept).  None for any other line."""
    split = _split_options(line)
    if split is None:
        return None
    options, rest = split
    for index, option in enumerate(options):
        words = _command_words(option)
        if words is None:
            continue
        gate = words[4] if len(words) >= 5 and tuple(words[1:4]) == INTERPRETER_OPTIONS else ""
        if os.path.basename(gate) != GATE_PROGRAM.name:
            return None
        command = gate_arguments(words[5:])
        if command is None:
            return None
        # Rebuilt from the line's own words: the data folder keeps its spelling.
        words = [interpreter(), *INTERPRETER_OPTIONS, str(GATE_PROGRAM), *words[5:]]
        options = [*options[:index], _option(_checked(shlex.join(words))), *options[index + 1 :]]
        return command, ",".join(options) + rest
    return None
