#!/usr/bin/python3
"""app_launch_bench.py [ROUNDS]

The apps' launches side by side with a bare Qt program (launch_floor: a
Qt Widgets main window with a few labels and buttons and a tray icon): for
the floor, Quendra Client, Uninstall Quendra and the Quendra Server
dashboard, the time from the launch to the first window on the screen (its
map on the X server) and the resident memory and thread count 2 s later.
The programs take turns: each round launches every one once, each round in
another order, after one warm-up round that is not counted (ROUNDS: 8
unless given). Each program keeps one account (home, temporary, runtime and
XDG folders) for all its launches, so every launch after the first is an
ordinary one. Prints the medians and their ratios to the floor's.

Run from the repository folder after a `default` build, on a private
display with a tray:

    tests/support/with-display --tray /usr/bin/python3 tests/bench/app_launch_bench.py [ROUNDS]
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "tests/support"))

from map_watch import MapWatch  # noqa: E402

BUILD = ROOT / "build/default"
APPS = BUILD / "apps"
SETTLE_SECONDS = 2.0
TIMEOUT = 60.0


@dataclass
class Program:
    name: str
    executable: Path
    title: str
    launches: list[float] = field(default_factory=list)
    resident: list[float] = field(default_factory=list)
    threads: list[int] = field(default_factory=list)


PROGRAMS = [
    Program("floor", BUILD / "tests/bench/launch_floor", "Launch Floor"),
    Program("Quendra Client", APPS / "Quendra Client.app/Contents/MacOS/QuendraClient",
            "Quendra Client"),
    Program("Uninstall Quendra", APPS / "Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller",
            "Uninstall Quendra"),
    Program("Quendra Server dashboard", APPS / "Quendra Server.app/Contents/MacOS/QuendraServer",
            "Quendra Server"),
]


def account(folder: Path) -> dict[str, str]:
    """An environment whose home, temporary, runtime and XDG folders are
    the program's own, so that each is the running instance of its app."""
    for name in ("home", "tmp", "runtime", "data", "config", "cache", "server-data"):
        (folder / name).mkdir(mode=0o700, parents=True, exist_ok=True)
    env = dict(os.environ)
    for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "QUENDRA_LAUNCH_FD",
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"):
        env.pop(variable, None)
    env.update(HOME=str(folder / "home"), TMPDIR=str(folder / "tmp"),
               XDG_RUNTIME_DIR=str(folder / "runtime"), XDG_DATA_HOME=str(folder / "data"),
               XDG_CONFIG_HOME=str(folder / "config"), XDG_CACHE_HOME=str(folder / "cache"),
               QUENDRA_MAC_DATA=str(folder / "server-data"))
    return env


def status(pid: int) -> tuple[float, int]:
    """Resident memory in MiB and the number of threads."""
    resident, threads = 0.0, 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            resident = int(line.split()[1]) / 1024
        elif line.startswith("Threads:"):
            threads = int(line.split()[1])
    return resident, threads


def launch(program: Program, env: dict[str, str], log: Path, watch: MapWatch,
           counted: bool) -> None:
    watch.drain()
    with open(log, "ab") as output:
        started = time.monotonic()
        process = subprocess.Popen([str(program.executable)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=output, start_new_session=True)
    try:
        shown = watch.wait_for(program.title, TIMEOUT, process)
        time.sleep(SETTLE_SECONDS)
        resident, threads = status(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if counted:
        program.launches.append((shown - started) * 1000)
        program.resident.append(resident)
        program.threads.append(threads)


def report(rounds: int) -> None:
    floor = PROGRAMS[0]
    floor_launch = statistics.median(floor.launches)
    floor_resident = statistics.median(floor.resident)
    print(f"{rounds} alternating rounds; launch to the first window mapped, memory "
          f"{SETTLE_SECONDS:.0f} s later (medians)")
    print(f"{'program':<26} {'launch':>9} {'ratio':>6} {'min-max':>13} {'RSS':>9} {'ratio':>6} "
          f"{'threads':>7}")
    for program in PROGRAMS:
        launch_ms = statistics.median(program.launches)
        resident = statistics.median(program.resident)
        spread = f"{min(program.launches):.0f}-{max(program.launches):.0f}"
        print(f"{program.name:<26} {launch_ms:6.0f} ms {launch_ms / floor_launch:5.2f}x "
              f"{spread:>13} {resident:5.1f} MiB {resident / floor_resident:5.2f}x "
              f"{statistics.median(program.threads):7.0f}")


def main(arguments: list[str]) -> int:
    rounds = int(arguments[0]) if arguments else 8
    for program in PROGRAMS:
        if not program.executable.exists():
            raise SystemExit(f"app_launch_bench: {program.executable} is missing "
                             "(build the default preset first)")
    watch = MapWatch()
    scratch = Path(tempfile.mkdtemp(prefix="qlb-", dir="/tmp"))
    try:
        envs = [account(scratch / f"program-{index}") for index in range(len(PROGRAMS))]
        for turn in range(rounds + 1):
            order = list(range(len(PROGRAMS)))
            shift = turn % len(order)
            for index in order[shift:] + order[:shift]:
                launch(PROGRAMS[index], envs[index], scratch / f"program-{index}.log", watch,
                       counted=turn > 0)
        report(rounds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
