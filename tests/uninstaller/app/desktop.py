"""Starting the real app bundles in folders of a test's own and driving their
windows over the accessibility bus (AT-SPI), by the names the user sees."""
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pyatspi

APPS = pathlib.Path(os.environ.get("QUENDRA_APPS", "."))


def wait_until(condition, timeout=30.0, interval=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return condition()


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


def app(name, timeout=30.0):
    """The application `name` (its program's name) once it is on the bus."""
    def look():
        for candidate in pyatspi.Registry.getDesktop(0):
            try:
                if candidate is not None and candidate.name == name:
                    return candidate
            except Exception:
                continue
        return None
    found = wait_until(look, timeout, 0.1)
    assert found, f"{name} did not appear on the accessibility bus"
    return found


def find(root, name=None, role=None, timeout=15.0, check=None):
    """A control by its visible name and role, waiting for it to appear (and
    to satisfy `check`, when given)."""
    def matches(accessible):
        try:
            return ((name is None or accessible.name == name)
                    and (role is None or accessible.getRoleName() == role)
                    and (check is None or check(accessible)))
        except Exception:
            return False
    found = wait_until(lambda: pyatspi.findDescendant(root, matches), timeout, 0.1)
    assert found, f"no {role or 'control'} named {name!r}"
    return found


def names(root, role):
    return [accessible.name for accessible in
            pyatspi.findAllDescendants(root, lambda a: a.getRoleName() == role)]


def press(accessible):
    actions = accessible.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index) == "Press":
            actions.doAction(index)
            return
    raise AssertionError(f"{accessible.name!r} cannot be pressed")


def enabled(accessible):
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def checked(accessible):
    return accessible.getState().contains(pyatspi.STATE_CHECKED)


def screenshot(name):
    folder = os.environ.get("QUENDRA_SCREENSHOTS")
    if folder and shutil.which("import"):
        subprocess.run(["import", "-window", "root", f"{folder}/{name}.png"], check=False)
