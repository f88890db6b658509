"""The client-access commands of the server app, run from the payload folder:

    python3 -m app.services.client_access list   --data D
    python3 -m app.services.client_access create --data D --host H --user U --port P \\
            --label L --app-zip CLIENT.zip --output DOWNLOAD.zip
    python3 -m app.services.client_access revoke --data D --id ID

`list` prints a JSON array of the clients (newest first), `create` writes a
configured client download whose one-time key is valid for 24 hours, and
`revoke` withdraws a client.  Exit status 0 on success; otherwise one line on
standard error (shown to the user as it is) and status 1, or 2 for a command
line of another form.  Every value is taken verbatim from the argument after
its option, so a label may start with "-".

The Workspace port that the SSH gate of a new client reaches is 58090 unless
QUENDRA_WORKSPACE_PORT names another; the host key the download pins comes
from /etc/ssh/ssh_host_ed25519_key.pub unless QUENDRA_SSH_HOST_KEY_FILE names
another file.
"""

from __future__ import annotations

import json
import os
import pwd
import sys
import time
import uuid
from pathlib import Path

from app.services import access_inputs, access_store, client_download, key_lines, web_tunnel
from app.services.access_inputs import InputError
from app.services.access_store import AccessError

ONE_TIME_KEY_LIFETIME = 24 * 60 * 60
PROFILE_VERSION = 1

USAGE = (
    "Usage: python3 -m app.services.client_access list --data FOLDER\n"
    "       python3 -m app.services.client_access create --data FOLDER --host HOST --user USER --port PORT "
    "--label LABEL --app-zip ZIP --output ZIP\n"
    "       python3 -m app.services.client_access revoke --data FOLDER --id ID\n"
)

_OPTIONS = {
    "list": ("--data",),
    "create": ("--data", "--host", "--user", "--port", "--label", "--app-zip", "--output"),
    "revoke": ("--data", "--id"),
}


class UsageError(Exception):
    pass


def parse_command_line(arguments: list[str]) -> tuple[str, dict[str, str]]:
    """The command word and its options, each given exactly once as a pair."""
    if not arguments or arguments[0] not in _OPTIONS:
        raise UsageError()
    command, rest = arguments[0], arguments[1:]
    names = _OPTIONS[command]
    if len(rest) % 2 != 0:
        raise UsageError()
    options: dict[str, str] = {}
    for name, value in zip(rest[::2], rest[1::2]):
        if name not in names or name in options:
            raise UsageError()
        options[name] = value
    if len(options) != len(names) or not options["--data"]:
        raise UsageError()
    return command, options


def list_clients(data: str) -> None:
    shown = ("id", "label", "state", "expires", "created")
    clients = [{key: record[key] for key in shown if key in record} for record in access_store.all_records(data)]
    sys.stdout.write(json.dumps(clients) + "\n")


def create_client(options: dict[str, str]) -> None:
    data = options["--data"]
    host = access_inputs.host(options["--host"])
    user = access_inputs.user(options["--user"], pwd.getpwuid(os.getuid()).pw_name)
    port = access_inputs.port(options["--port"])
    label = access_inputs.label(options["--label"])
    workspace_port = web_tunnel.configured_port()
    host_key = client_download.server_host_key()
    keys_file = access_store.authorized_keys_path()

    client_id = str(uuid.uuid4())
    created = int(time.time())
    expires = created + ONE_TIME_KEY_LIFETIME
    one_time = client_download.make_one_time_key()
    line = key_lines.one_time_line(one_time.public_key, data, client_id, expires, workspace_port)
    profile = {
        "version": PROFILE_VERSION,
        "id": client_id,
        "label": label,
        "host": host,
        "user": user,
        "port": port,
        "hostKey": host_key,
        "expires": expires,
        "bootstrap": one_time.private_key,
    }
    with client_download.PendingArchive(
        options["--output"], options["--app-zip"], client_download.profile_json(profile)
    ) as archive:
        with access_store.access_lock(data):
            record = {
                "id": client_id,
                "label": label,
                "state": access_store.PENDING,
                "expires": expires,
                "created": created,
                "authorized_keys": keys_file,
            }
            access_store.write_record(data, record)
            try:
                access_store.replace_client_lines(Path(keys_file), client_id, line)
                archive.publish()
            except BaseException:
                _undo_create(data, Path(keys_file), client_id)
                raise


def _undo_create(data: str, keys_file: Path, client_id: str) -> None:
    # Best effort under the lock still held: the error that brought us here
    # is the one to report.
    try:
        access_store.replace_client_lines(keys_file, client_id, None)
    except (OSError, AccessError):
        pass
    access_store.remove_record(data, client_id)


def main(arguments: list[str]) -> int:
    try:
        command, options = parse_command_line(arguments)
    except UsageError:
        sys.stderr.write(USAGE)
        return 2
    try:
        if command == "list":
            list_clients(options["--data"])
        elif command == "create":
            create_client(options)
        else:
            access_store.revoke(options["--data"], access_inputs.client_id(options["--id"]))
    except (InputError, AccessError) as error:
        print(error, file=sys.stderr)
        return 1
    except OSError as error:
        where = f" ({error.filename})" if error.filename else ""
        print(f"Client access failed: {error.strerror or error}{where}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
