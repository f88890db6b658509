"""Quendra's server process and its backup, started by the server app with the
interpreter of its runtime folder:

    python3 server.py run --data D --runtime R --payload P
    python3 server.py backup --data D --destination F

`run` holds the data folder's lock, runs the seven services until SIGTERM (or
SIGINT) and reports their state as JSON lines on standard output and in
D/status.json; it exits 0 once every service stopped cleanly. `backup` writes
a .tar.gz of a stopped server's data folder to F. Failures end with a message
on standard error and a non-zero status.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path


def _arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="server.py", description="The Quendra server process.")
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run the services until a termination signal")
    run.add_argument("--data", required=True, metavar="FOLDER", help="the server's data folder")
    run.add_argument("--runtime", required=True, metavar="FOLDER", help="the runtime folder (python, git, postgres)")
    run.add_argument("--payload", required=True, metavar="FOLDER", help="the payload folder (the service code)")
    backup = commands.add_parser("backup", help="archive the data folder of a stopped server")
    backup.add_argument("--data", required=True, metavar="FOLDER", help="the server's data folder")
    backup.add_argument("--destination", required=True, metavar="FILE", help="the .tar.gz file to write")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    arguments = _arguments(argv)
    # The code lives in the payload; the backup finds it beside this script.
    payload = arguments.payload if arguments.command == "run" else Path(__file__).parent / "payload"
    sys.path.insert(0, str(payload))
    try:
        from app.server import ServerError
    except ImportError:
        # Each message in one write with its line feed: the app takes every
        # piece of error output it reads as the whole message.
        sys.stderr.write(f"server.py: there is no server payload in {payload}\n")
        return 1
    try:
        if arguments.command == "run":
            from app.server.supervisor import run

            return run(arguments.data, arguments.runtime, arguments.payload)
        from app.server.backup import backup

        backup(arguments.data, arguments.destination)
        return 0
    except ServerError as error:
        sys.stderr.write(f"server.py: {error}\n")
        return 1


if __name__ == "__main__":
    sys.exit(main())
