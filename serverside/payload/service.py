"""Runs one service of the server process: `service.py NAME --data FOLDER [--port PORT]`.

The server process starts each service with the runtime's interpreter; the
data folder comes from --data (the server passes it in QUENDRA_STATE_DIR as
well). `dashboard` is the Workspace; the others are stand-ins that hold their
place until they are stopped.
"""

from __future__ import annotations

import argparse
import os
import sys

STANDINS = ("qdrant", "neo4j", "api", "worker", "watcher")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="service.py", description="Runs one service of the Quendra server.")
    parser.add_argument("name", choices=("dashboard", *STANDINS))
    parser.add_argument("--data", metavar="FOLDER", help="the server's data folder (default: $QUENDRA_STATE_DIR)")
    parser.add_argument("--port", type=int, help="the Workspace port (dashboard only)")
    arguments = parser.parse_args(argv)
    data = arguments.data or os.environ.get("QUENDRA_STATE_DIR")
    if not data:
        parser.error("no data folder: pass --data FOLDER or set QUENDRA_STATE_DIR")
    if arguments.name == "dashboard":
        if arguments.port is None:
            parser.error("the dashboard needs --port")
        from app.workspace.http_server import serve

        return serve(os.path.abspath(data), arguments.port)
    from app.server.standin import hold

    return hold(arguments.name)


if __name__ == "__main__":
    sys.exit(main())
