"""The stand-in for the services whose engines this server side does not
carry (Qdrant, Neo4j, the API, the task worker and the vault watcher): up as
soon as it runs, ended by SIGTERM (or SIGINT) with status 0.

The stop signals are blocked before the ready line is written, so a signal
that comes any time after it is waited for rather than lost.
"""

from __future__ import annotations

import signal
import sys

from app.server import READY_LINE

_STOPS = {signal.SIGTERM, signal.SIGINT}


def hold(name: str) -> int:
    signal.pthread_sigmask(signal.SIG_BLOCK, _STOPS)
    print(f"{name}: running", file=sys.stderr, flush=True)
    sys.stdout.buffer.write(READY_LINE)
    sys.stdout.buffer.flush()
    received = signal.sigwait(_STOPS)
    print(f"{name}: received {signal.Signals(received).name}; stopped", file=sys.stderr, flush=True)
    return 0
