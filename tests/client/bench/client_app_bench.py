#!/usr/bin/python3
"""client_app_bench.py [RUNS]

How long the built Quendra Client takes from its launch to its window on
the screen (RUNS launches, 10 unless given, each in a new account, so each
installs the bridge as a first launch does), its resident memory with the
window up, and with a workspace gateway open and idle; and whether it uses
the processor while idle. Run from the repository folder after a `default`
build, on a private display with a tray and a key store:

    tests/support/with-keyring tests/support/with-display --tray \\
        /usr/bin/python3 tests/client/bench/client_app_bench.py [RUNS]

The gateway part drives the window over the accessibility bus, which the app
then serves too; its memory is given with the figure of the same app before
the gateway opened.
"""

import http.client
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import urlsplit

ROOT = Path(__file__).resolve().parents[3]
os.environ.setdefault("QUENDRA_CLIENT_BUNDLE",
                      str(ROOT / "build/default/apps/Quendra Client.app"))
sys.dont_write_bytecode = True
for folder in ("tests/client/app", "tests/serverside", "tests/support", "tests/support/sshd"):
    sys.path.insert(0, str(ROOT / folder))

from access_helpers import StandInWorkspace  # noqa: E402
from atspi_desktop import wait_until  # noqa: E402
from client_app import ClientAccount, ServerAccount  # noqa: E402
from map_watch import MapWatch  # noqa: E402
from sshd_server import SshServer  # noqa: E402

IDLE_SECONDS = 10
TICKS = os.sysconf("SC_CLK_TCK")


def resident_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def activity(pid: int) -> tuple[float, int]:
    """Processor seconds used so far, and context switches of all threads."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    seconds = (int(fields[11]) + int(fields[12])) / TICKS
    switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return seconds, switches


def idle(pid: int) -> str:
    before = activity(pid)
    time.sleep(IDLE_SECONDS)
    after = activity(pid)
    return (f"{after[0] - before[0]:.2f} s of processor time, "
            f"{after[1] - before[1]} context switches in {IDLE_SECONDS} s")


def launches(runs: int, scratch: Path) -> None:
    watch = MapWatch()
    times = []
    for run in range(runs):
        account = ClientAccount(scratch / f"launch-{run}", display=True, accessible=False)
        watch.drain()
        started = time.monotonic()
        account.start()
        shown = watch.wait_for("Quendra Client")
        times.append((shown - started) * 1000)
        if run == runs - 1:
            time.sleep(1)
            print(f"resident memory, window up, no connection: "
                  f"{resident_kib(account.process.pid) / 1024:.1f} MiB")
            print(f"idle with the window up: {idle(account.process.pid)}")
        if account.terminate() != 0:
            raise SystemExit(f"client_app_bench: the app failed:\n{account.log()}")
    print(f"launch to window shown ({runs} launches): median {statistics.median(times):.0f} ms, "
          f"min {min(times):.0f} ms, max {max(times):.0f} ms")


def gateway(scratch: Path) -> None:
    from atspi_desktop import enabled, find, find_prefix, press
    from client_app import on_the_bus

    workspace = StandInWorkspace()
    with SshServer(scratch) as ssh_server:
        server = ServerAccount(ssh_server, scratch / "server", workspace_port=workspace.port)
        account = ClientAccount(scratch / "gateway", display=True)
        try:
            app = on_the_bus(account.start())
            file = server.download("Studio", scratch / "Connection.quendraclient")
            if account.hand_over(str(file)) != 0:
                raise SystemExit("client_app_bench: the file did not reach the app")
            press(find(app, "Connect & Verify", "push button"))
            if not find_prefix(app, "Connected securely.", timeout=180):
                raise SystemExit(f"client_app_bench: connect failed:\n{account.log()}")
            time.sleep(1)
            before = resident_kib(account.process.pid)
            opener = find(app, "Open Quendra", "push button")
            wait_until(lambda: enabled(opener))
            press(opener)
            if not wait_until(account.opened):
                raise SystemExit(f"client_app_bench: no browser asked:\n{account.log()}")
            url = urlsplit(account.opened()[0])
            browser = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
            browser.request("GET", url.path)
            answer = browser.getresponse()
            answer.read()
            cookie = answer.getheader("Set-Cookie").split(";")[0]
            browser.request("GET", "/graph", headers={"Cookie": cookie})
            browser.getresponse().read()
            browser.close()
            time.sleep(1)
            after = resident_kib(account.process.pid)
            print(f"resident memory, connected, with the accessibility bus: "
                  f"{before / 1024:.1f} MiB before the gateway, {after / 1024:.1f} MiB with it "
                  f"open and idle")
            print(f"idle with the gateway open, window hidden: {idle(account.process.pid)}")
            account.terminate()
        finally:
            account.stop()
            workspace.stop()


def main(arguments: list[str]) -> int:
    runs = int(arguments[0]) if arguments else 10
    scratch = Path(tempfile.mkdtemp(prefix="qcb-", dir="/tmp"))
    try:
        launches(runs, scratch)
        gateway(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
