"""What the server app costs while it sits idle on screen: with the server running and the
dashboard open, its CPU use over a minute of two-second refreshes, and its resident memory
(the app, and the app with the Workspace window's program and its Chromium processes; and
of that the private part, without the pages of files) before, while and after the
Workspace window shows a page. Prints its figures and exits.

Usage, from the repository folder after a default build:
    tests/support/with-display --tray /usr/bin/python3 tests/server/bench/server_app_bench.py \
        [SECONDS] [BUNDLE]
SECONDS: how long CPU use is measured (60); BUNDLE: the app (build/default/apps/Quendra
Server.app). The Workspace window loads from port 58090, which must be free.
"""

from __future__ import annotations

import os
import signal
import socket
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2]
for folder in ("server/app", "support"):
    sys.path.insert(0, str(TESTS / folder))

from atspi_desktop import find, press, wait_until  # noqa: E402
from serverapp import (DASHBOARD, WORKSPACE, App, Folders, start_server,  # noqa: E402
                       web_processes)

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def resident_kib(pid: int, field: str = "VmRSS") -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def private_kib(pid: int) -> int:
    """Resident memory that only this process holds: its heap and other anonymous pages.
    The rest of the resident figure is pages of files (Qt WebEngine's library, its
    resources), which every Chromium process counts again and the system may drop."""
    return resident_kib(pid, "RssAnon") + resident_kib(pid, "RssShmem")


def chromium_kib(app: int) -> tuple[int, int, int]:
    """Resident and private memory of the Workspace window's program and its Chromium
    processes below the app, and how many there are."""
    total = private = count = 0
    for pid in web_processes(app):
        try:
            total += resident_kib(pid)
            private += private_kib(pid)
            count += 1
        except OSError:
            pass
    return total, private, count


def memory(label: str, app: int) -> None:
    own, own_private = resident_kib(app), private_kib(app)
    web, web_private, processes = chromium_kib(app)
    print(f"{label:<34} app {own / 1024:7.1f} MiB   with the Workspace ({processes} processes) "
          f"{(own + web) / 1024:7.1f} MiB   private {(own_private + web_private) / 1024:7.1f} MiB")


def idle_cpu(label: str, app: int, seconds: float) -> None:
    before, start = cpu_seconds(app), time.monotonic()
    time.sleep(seconds)
    used, elapsed = cpu_seconds(app) - before, time.monotonic() - start
    print(f"{label:<34} {100 * used / elapsed:5.2f} % of one core over {elapsed:.0f} s "
          f"({used:.2f} s of CPU)")


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    os.environ["SERVER_APP_BUNDLE"] = str(Path(
        sys.argv[2] if len(sys.argv) > 2 else "build/default/apps/Quendra Server.app").resolve())
    os.environ.pop("QUENDRA_WORKSPACE_PORT", None)
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", 58090)) == 0:
            print("server_app_bench: port 58090 is taken", file=sys.stderr)
            return 1
    with tempfile.TemporaryDirectory(prefix="bench-") as root:
        app = App(Folders(Path(root)))
        try:
            app.window(DASHBOARD)
            memory("dashboard, server stopped", app.pid)
            dashboard = start_server(app)
            time.sleep(5)
            memory("dashboard, server running", app.pid)
            idle_cpu("idle CPU, dashboard on screen", app.pid, seconds)

            press(find(dashboard, "Open Workspace", "push button"))
            workspace = app.window(WORKSPACE)
            # The page itself is not on the accessibility bus (Qt WebEngine's default); it
            # loads well within the settling time.
            if not wait_until(lambda: find(workspace, role="document web", timeout=0), 60):
                print("server_app_bench: the Workspace page did not show", file=sys.stderr)
                return 1
            time.sleep(10)
            memory("Workspace window showing Skyloom", app.pid)
            idle_cpu("idle CPU, Workspace on screen", app.pid, seconds / 2)
            app.close_window(WORKSPACE)
            wait_until(lambda: not web_processes(app.pid), 60)
            time.sleep(5)
            memory("Workspace window closed", app.pid)
            app.process.send_signal(signal.SIGTERM)
            app.exited(120)
        finally:
            app.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
