"""What the server app costs while it sits idle on screen: with the server running and the
dashboard open, its CPU use over a minute of two-second refreshes, and its resident memory
(the app, and the app with the Workspace window's program and its Chromium processes; and
of that the private part, without the pages of files) before, while and after the
Workspace window shows a page. Then how long the Workspace window takes from a click on
"Open Workspace" to the Skyloom page on the screen (its document on the accessibility bus,
titled), beside a bare Qt WebEngine program (web_view_floor) from its launch to the same
page, in alternating rounds after one warm-up round. Prints its figures and exits.

Usage, from the repository folder after a default build:
    tests/support/with-display --tray /usr/bin/python3 tests/server/bench/server_app_bench.py \
        [SECONDS] [BUNDLE] [ROUNDS]
SECONDS: how long CPU use is measured (60); BUNDLE: the app (build/default/apps/Quendra
Server.app); ROUNDS: how many times each opens the page (8). The Workspace window loads
from port 58090, which must be free.
"""

from __future__ import annotations

import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[2]
for folder in ("server/app", "support"):
    sys.path.insert(0, str(TESTS / folder))

import pyatspi  # noqa: E402
from atspi_desktop import application, extents, find, press, wait_until  # noqa: E402
from serverapp import (DASHBOARD, WORKSPACE, WORKSPACE_PROGRAM, App, Folders,  # noqa: E402
                       descendants, process_alive, program_name, start_server, web_processes)

TICKS = os.sysconf("SC_CLK_TCK")
WEB_VIEW_FLOOR = TESTS.parent / "build/default/tests/bench/web_view_floor"
SKYLOOM = "http://127.0.0.1:58090/graph"
SKYLOOM_TITLE = "Skyloom · Quendra"
PAGE_TIMEOUT = 120.0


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


def skyloom_shown(pid: int | None):
    """The Skyloom page's document in the windows of the program `pid`, once it is on the
    accessibility bus with the page's title (the page is on the bus before it is drawn,
    by a frame or so)."""
    program = application(pid=pid, timeout=0) if pid is not None else None
    return page_in(program) if program is not None else None


def page_in(node):
    """The Skyloom document below `node`. Menu bars are passed by: each of their items is a
    round trip on the bus, which the bare program, having none, would not pay, and the page
    lies never in one."""
    if node is None:
        return None
    if node.getRoleName() == "document web" and node.name == SKYLOOM_TITLE:
        return node
    if node.getRoleName() == "menu bar":
        return None
    return next((found for found in map(page_in, node) if found is not None), None)


def workspace_program(app: int) -> int | None:
    return next((pid for pid in descendants(app)
                 if program_name(pid) == WORKSPACE_PROGRAM and process_alive(pid)), None)


def time_workspace(app: App, dashboard) -> float | None:
    """Seconds from a click on Open Workspace to the page on the screen; the window closes
    again and its processes end. The click is a user's, through the X server: the button's
    press action on the accessibility bus clicks only a tenth of a second later, at the
    end of the button's pressed look."""
    x, y, width, height = extents(find(dashboard, "Open Workspace", "push button"))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2)],
                   check=True, timeout=30)
    started = time.monotonic()
    subprocess.run(["xdotool", "click", "1"], check=True, timeout=30)
    shown = wait_until(lambda: skyloom_shown(workspace_program(app.pid)), PAGE_TIMEOUT, 0.02)
    elapsed = time.monotonic() - started
    app.close_window(WORKSPACE)
    wait_until(lambda: not web_processes(app.pid), 60)
    return elapsed if shown else None


def time_floor(folders: Folders) -> float | None:
    """Seconds from the launch of the bare web view program to the same page on the
    screen; the program ends again, with its Chromium processes."""
    started = time.monotonic()
    floor = subprocess.Popen([str(WEB_VIEW_FLOOR), SKYLOOM], env=folders.environment(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        shown = wait_until(lambda: skyloom_shown(floor.pid), PAGE_TIMEOUT, 0.02)
        elapsed = time.monotonic() - started
        helpers = descendants(floor.pid)
    finally:
        floor.send_signal(signal.SIGTERM)
        floor.wait(60)
    wait_until(lambda: not any(process_alive(pid) for pid in helpers), 60)
    return elapsed if shown else None


def page_rounds(app: App, dashboard, floor: Folders, rounds: int) -> bool:
    """The Workspace window and the bare program take turns, after a round that is not
    counted; prints the medians and their ratio."""
    times: dict[str, list[float]] = {"Workspace window": [], "web_view_floor": []}
    for turn in range(rounds + 1):
        order = ["Workspace window", "web_view_floor"]
        for name in order if turn % 2 == 0 else order[::-1]:
            elapsed = time_workspace(app, dashboard) if name == order[0] else time_floor(floor)
            if elapsed is None:
                print(f"server_app_bench: the page did not show in the {name}", file=sys.stderr)
                return False
            if turn > 0:
                times[name].append(elapsed * 1000)
    floor_ms = statistics.median(times["web_view_floor"])
    print(f"to the Skyloom page on the screen, {rounds} alternating rounds (medians):")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"  {name:<32} {median:6.0f} ms {median / floor_ms:5.2f}x "
              f"{min(values):6.0f}-{max(values):.0f} ms")
    return True


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    if not WEB_VIEW_FLOOR.exists():
        print(f"server_app_bench: {WEB_VIEW_FLOOR} is missing (build the default preset first)",
              file=sys.stderr)
        return 1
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
            if not page_rounds(app, dashboard, Folders(Path(root) / "floor"), rounds):
                return 1
            app.process.send_signal(signal.SIGTERM)
            app.exited(120)
        finally:
            app.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
