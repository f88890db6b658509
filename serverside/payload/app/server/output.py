"""The server's own standard output and error, which the app reads through
pipes. When the app is gone, writing to them fails; the server then points
them at /dev/null and goes on, since its logs and status.json still tell
everything. Otherwise a failed write would end the server, and the flush at
exit would turn a clean stop into a failure."""

from __future__ import annotations

import os
import sys
from typing import TextIO


def tell(text: str) -> None:
    """One message on standard error, for the app to show."""
    try:
        # With its line feed in the same write: the app takes each piece of
        # error output as the whole message.
        sys.stderr.write(text + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        silence(sys.stderr)


def silence(stream: TextIO) -> None:
    """Points the descriptor beneath `stream` at /dev/null, so that what is
    still buffered and whatever follows are dropped without an error."""
    try:
        fd = stream.fileno()
    except (OSError, ValueError):
        return
    null = os.open(os.devnull, os.O_WRONLY | os.O_CLOEXEC)
    try:
        os.dup2(null, fd)
    finally:
        os.close(null)
