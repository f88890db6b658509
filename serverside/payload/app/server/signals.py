"""Turns the stop signals and child ends into a flag and a wake-up of the
server's event loop; handlers only record, the loop does the work."""

from __future__ import annotations

import os
import signal

STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Signals:
    def __init__(self) -> None:
        self.stop_requested: signal.Signals | None = None
        self.wakeup, self._wakeup_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(self._wakeup_write, warn_on_full_buffer=False)
        for number in STOP_SIGNALS:
            signal.signal(number, self._stop)
        # A handler (not the default "ignore") so that a child's end writes to the wake-up pipe.
        signal.signal(signal.SIGCHLD, lambda *_: None)

    def ignore_from_now_on(self) -> None:
        """For the last steps of a stopped server: a further stop request has
        nothing left to stop, and the interpreter puts the default action back
        while it shuts down, which would end the process by that signal instead
        of its clean exit status."""
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)

    def drain(self) -> None:
        try:
            while os.read(self.wakeup, 4096):
                pass
        except BlockingIOError:
            pass

    def _stop(self, number: int, _frame: object) -> None:
        if self.stop_requested is None:
            self.stop_requested = signal.Signals(number)
