"""The Workspace: the web pages of the server's `dashboard` service, on 127.0.0.1."""

from __future__ import annotations

import http.client
import os
from typing import Mapping

DEFAULT_PORT = 58090
PORT_VARIABLE = "QUENDRA_WORKSPACE_PORT"
HOST = "127.0.0.1"
LANDING_PATH = "/graph"


def port_from_environment(environment: Mapping[str, str] = os.environ) -> int:
    """The Workspace port: QUENDRA_WORKSPACE_PORT when set (tests run several
    servers side by side), else 58090. Raises ValueError for a bad value."""
    text = environment.get(PORT_VARIABLE)
    if text is None:
        return DEFAULT_PORT
    if not (text.isascii() and text.isdigit()) or not 1 <= int(text) <= 65535:
        raise ValueError(f"{PORT_VARIABLE} must be a port number from 1 to 65535, not {text!r}")
    return int(text)


def answers(port: int, timeout: float = 2.0) -> bool:
    """Whether the Workspace on `port` serves its landing page."""
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        connection.request("GET", LANDING_PATH)
        response = connection.getresponse()
        response.read()
        return response.status == 200
    except (OSError, http.client.HTTPException):
        return False
    finally:
        connection.close()
