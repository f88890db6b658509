"""Starting the real app bundles in folders of a test's own, whose windows the tests
drive over the accessibility bus with tests/support/atspi_desktop.py."""
import os
import pathlib
import shutil
import signal
import subprocess

from atspi_desktop import application

APPS = pathlib.Path(os.environ.get("QUENDRA_APPS", "."))


class Desk:
    """Home, temporary and XDG folders of one test, the apps it installs and
    starts there, and every process that runs a program from them."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.home = root / "home"
        self.tmp = root / "tmp"
        self.data = root / "data"
        for folder in (self.home, self.tmp, self.data, root / "config", root / "cache"):
            folder.mkdir(mode=0o700, parents=True)
        self.env = dict(
            os.environ,
            HOME=str(self.home),
            TMPDIR=str(self.tmp),
            XDG_DATA_HOME=str(self.data),
            XDG_CONFIG_HOME=str(root / "config"),
            XDG_CACHE_HOME=str(root / "cache"),
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
        )
        self.started = []

    def install(self, name: str) -> pathlib.Path:
        """Copies a bundle of the build into ~/Applications."""
        target = self.home / "Applications" / name
        shutil.copytree(APPS / name, target, symlinks=True)
        return target

    def start(self, bundle: pathlib.Path, program: str, *arguments, **more_env):
        env = dict(self.env, **more_env)
        log = open(self.root / f"{program}.log", "ab")
        process = subprocess.Popen([str(bundle / "Contents/MacOS" / program), *arguments],
                                   env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.started.append(process)
        return process

    def running(self, program: str):
        """The ids of the processes that run `program` from this test's
        folders (the apps start each other detached)."""
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                exe = os.readlink(entry / "exe")
            except OSError:
                continue
            if exe.startswith(str(self.root) + "/") and (not program
                                                         or exe.endswith("/" + program)):
                found.append(int(entry.name))
        return found

    def end_everything(self):
        """Stops whatever the test left running (every program of its
        folders)."""
        for pid in self.running(""):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in self.started:
            process.kill()
            process.wait()


def app(name, timeout=180.0):
    """The app of that name ("Quendra Server") once it is on the bus."""
    found = application(name, timeout=timeout)
    assert found, f"{name} did not appear on the accessibility bus"
    return found
