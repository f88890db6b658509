"""Stop signals for a command that must clean up after itself: while a stop
is allowed, SIGTERM, SIGINT or SIGHUP raises `Stopped` in the main thread, so
that the command's context managers remove what it made on the way out. Outside
those stretches (making and removing its files) a stop waits for the next one.
"""

from __future__ import annotations

import signal
from collections.abc import Iterator
from contextlib import contextmanager

from app.server.signals import STOP_SIGNALS


class Stopped(BaseException):
    """A stop signal arrived; a BaseException, so that no handler of ordinary
    failures swallows it."""

    def __init__(self, number: int) -> None:
        self.signal = signal.Signals(number)
        super().__init__(f"stopped by {self.signal.name}")


class StopSignals:
    def __init__(self) -> None:
        self._received: int | None = None
        self._allowed = False
        self._previous: dict[int, object] = {}

    def __enter__(self) -> "StopSignals":
        for number in STOP_SIGNALS:
            # An ignored signal stays ignored (a backup started with nohup keeps going).
            if signal.getsignal(number) != signal.SIG_IGN:
                self._previous[number] = signal.signal(number, self._handle)
        return self

    def __exit__(self, *exc_info: object) -> None:
        for number, handler in self._previous.items():
            signal.signal(number, handler)

    @contextmanager
    def allowed(self) -> Iterator[None]:
        """A stretch that a stop signal ends with `Stopped`, also one that came before it."""
        self._allowed = True
        try:
            if self._received is not None:
                raise Stopped(self._received)
            yield
        finally:
            self._allowed = False

    def _handle(self, number: int, _frame: object) -> None:
        if self._received is None:
            self._received = number
        if self._allowed:
            self._allowed = False
            raise Stopped(number)
