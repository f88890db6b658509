"""Using the apps the way assistive technology does: controls found over the
accessibility bus (AT-SPI) by the names the user sees, pressed, ticked and
typed into through it; pointer clicks and keys with xdotool where AT-SPI
alone does not stick (a combo box's item, the tray); screenshots with
ImageMagick's `import`.

Import this only once the trial's environment (DISPLAY, the session bus)
is in os.environ: pyatspi finds the accessibility bus when it is imported.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import time
from pathlib import Path

import pyatspi

from world import wait_until

# Generous: the sanitizer build on a busy machine is slow.
TIMEOUT = 60.0


class TrialFailure(AssertionError):
    """A step's contract did not hold."""


def expect(condition, message: str):
    if not condition:
        raise TrialFailure(message)
    return condition


def _quietly(function, default=None):
    try:
        return function()
    except Exception:  # a control that went away while it was looked at
        return default


def _running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return pid > 0 and stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def _alive(accessible) -> bool:
    """Whether the process behind an application on the bus still runs (the
    registry may list one that has just quit)."""
    return _running(_quietly(lambda: accessible.get_process_id(), 0))


def wait_for(condition, timeout: float, within, interval: float = 0.2):
    """`wait_until` for a condition on the windows of the app that holds
    `within`: an app that ends meanwhile fails at once, saying so, rather
    than after the whole wait."""
    pid = _quietly(lambda: within.getApplication().get_process_id(), 0) \
        or _quietly(lambda: within.get_process_id(), 0)
    name = _quietly(lambda: within.getApplication().name, "the app")

    def checked():
        value = condition()
        if not value and pid and not _running(pid):
            raise TrialFailure(f"{name} is no longer running")
        return value
    return wait_until(checked, timeout, interval)


def application(name: str, timeout: float = TIMEOUT):
    """The running application whose program is `name`, once it is on the
    bus."""
    def look():
        for candidate in pyatspi.Registry.getDesktop(0):
            if (candidate is not None and _quietly(lambda: candidate.name) == name
                    and _alive(candidate)):
                return candidate
        return None
    return expect(wait_until(look, timeout, 0.2), f"{name} did not appear on the accessibility bus")


def _matches(accessible, name, role, check) -> bool:
    def test():
        if name is not None:
            actual = accessible.name
            if callable(name) and not name(actual):
                return False
            if not callable(name) and actual != name:
                return False
        if role is not None and accessible.getRoleName() != role:
            return False
        return check is None or check(accessible)
    return bool(_quietly(test, False))


def find(root, name=None, role=None, timeout: float = TIMEOUT, check=None):
    """A control by its visible name (text, or a test of the text) and role,
    waiting until it appears (and passes `check`)."""
    found = wait_for(
        lambda: _quietly(lambda: pyatspi.findDescendant(
            root, lambda a: _matches(a, name, role, check))), timeout, root)
    described = name if isinstance(name, str) else "matching"
    return expect(found, f"no {role or 'control'} {described!r} within {timeout:.0f} s")


def find_all(root, name=None, role=None, check=None) -> list:
    return _quietly(lambda: pyatspi.findAllDescendants(
        root, lambda a: _matches(a, name, role, check)), []) or []


def names(root, role="label") -> list[str]:
    return [_quietly(lambda a=a: a.name, "") for a in find_all(root, role=role)]


def window(app, title: str, timeout: float = TIMEOUT):
    """A top-level window of `app` by its title."""
    def look():
        for child in app:
            if child is not None and _quietly(lambda: child.name) == title:
                return child
        return None
    return expect(wait_until(lambda: _quietly(look), timeout, 0.2),
                  f"no window {title!r} of {app.name}")


def state(accessible, which) -> bool:
    return bool(_quietly(lambda: accessible.getState().contains(which), False))


def enabled(accessible) -> bool:
    return state(accessible, pyatspi.STATE_SENSITIVE)


def checked(accessible) -> bool:
    return state(accessible, pyatspi.STATE_CHECKED)


def showing(accessible) -> bool:
    return state(accessible, pyatspi.STATE_SHOWING)


def act(accessible, *wanted: str) -> None:
    actions = accessible.queryAction()
    available = [actions.getName(index) for index in range(actions.nActions)]
    for name in wanted:
        if name in available:
            actions.doAction(available.index(name))
            return
    raise TrialFailure(f"{accessible.name!r} offers {available}, not {list(wanted)}")


def press(accessible) -> None:
    act(accessible, "Press", "Click", "press", "click")


def toggle(accessible) -> None:
    act(accessible, "Toggle", "Press", "Click")


def set_checked(accessible, value: bool) -> None:
    if checked(accessible) != value:
        toggle(accessible)
    expect(wait_until(lambda: checked(accessible) == value, 10),
           f"{accessible.name!r} did not become {'ticked' if value else 'unticked'}")


def type_into(field, text: str) -> None:
    field.queryEditableText().setTextContents(text)
    expect(wait_until(lambda: field_text(field) == text, 10),
           f"the field {field.name!r} did not take {text!r}")


def field_text(field) -> str:
    return _quietly(lambda: field.queryText().getText(0, -1), "")


def center(accessible) -> tuple[int, int]:
    x, y, w, h = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return x + w // 2, y + h // 2


def xdotool(*arguments: str) -> None:
    subprocess.run(["xdotool", *arguments], check=True, capture_output=True)


def click_at(x: int, y: int) -> None:
    xdotool("mousemove", "--sync", str(x), str(y), "click", "1")


def choose(combo, item: str) -> None:
    """Qt 6.4 does not commit a combo box item chosen over AT-SPI alone:
    open the list over AT-SPI, then click the item."""
    for _ in range(3):
        act(combo, "Press", "ShowMenu")
        entry = wait_until(lambda: _quietly(
            lambda: next((c for c in combo[0] if c.name == item and showing(c)), None)), 10, 0.1)
        expect(entry, f"the list of {combo.name!r} has no item {item!r}")
        x, y, w, h = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        click_at(x + min(w, 40) // 2, y + h // 2)
        if wait_until(lambda: _quietly(lambda: combo.name) == item, 5):
            return
    raise TrialFailure(f"{item!r} could not be chosen in {combo.name!r}")


def x_windows(*arguments: str) -> list[str]:
    found = subprocess.run(["xdotool", "search", *arguments], capture_output=True, text=True)
    return found.stdout.split()


class Camera:
    """Numbered screenshots in the output folder, for a person to look at."""

    def __init__(self, folder: Path | None):
        self.folder = folder
        self.count = 0

    def shoot(self, name: str, title: str | None = None) -> Path | None:
        if self.folder is None:
            return None
        self.count += 1
        path = self.folder / f"{self.count:02d}-{name}.png"
        target = "root"
        if title:
            # Without a window manager windows overlap: raise the one wanted.
            found = x_windows("--onlyvisible", "--name", f"^{title}$")
            if found:
                target = found[-1]
                subprocess.run(["xdotool", "windowraise", target], capture_output=True)
                time.sleep(0.5)
        subprocess.run(["import", "-window", target, str(path)], capture_output=True)
        return self._taken(path)

    def keep(self, name: str, picture: Path) -> Path | None:
        """Adds a picture taken elsewhere (the browser's) to the series."""
        if self.folder is None or not picture.is_file():
            return None
        self.count += 1
        path = self.folder / f"{self.count:02d}-{name}.png"
        shutil.copyfile(picture, path)
        return self._taken(path)

    @staticmethod
    def _taken(path: Path) -> Path | None:
        if path.exists():
            print(f"  screenshot: {path}", flush=True)
            return path
        return None


def tray_icon(program: str) -> str | None:
    """The X window of `program`'s item in the tray: a small window of the
    program's class that is not a top-level window (the tray embeds it)."""
    for candidate in x_windows("--class", program):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", candidate],
                                  capture_output=True, text=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        tree = subprocess.run(["xwininfo", "-children", "-id", candidate], capture_output=True,
                              text=True).stdout
        top_level = re.search(r"Parent window id: \S+ \(the root window\)", tree)
        if 1 < int(size.get("WIDTH", 0)) <= 48 and 1 < int(size.get("HEIGHT", 0)) <= 48 \
                and "Parent window id:" in tree and not top_level:
            return candidate
    return None


def open_tray_menu(program: str, timeout: float = TIMEOUT) -> str:
    """Clicks `program`'s item in the tray until its menu shows; returns the
    menu's X window. (The tray embeds an item a moment before the app takes
    clicks on it.)"""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        icon = tray_icon(program)
        if icon is None:
            time.sleep(0.5)
            continue
        before = set(x_windows("--onlyvisible", "--class", program))
        xdotool("mousemove", "--sync", "--window", icon, "11", "11", "click", "1")
        menu = wait_until(lambda: set(x_windows("--onlyvisible", "--class", program)) - before,
                          3, 0.1)
        if menu:
            return menu.pop()
        time.sleep(1)
    raise TrialFailure(f"the tray item of {program} did not open its menu")


def holds_text(root, text: str) -> bool:
    """Whether `text` shows anywhere below `root`, as a name or as the text
    of a control (web pages expose their text this way)."""
    def shows(accessible) -> bool:
        if text in (accessible.name or ""):
            return True
        try:
            content = accessible.queryText()
        except NotImplementedError:
            return False
        return text in content.getText(0, -1)
    return bool(_quietly(lambda: pyatspi.findDescendant(
        root, lambda a: bool(_quietly(lambda: shows(a), False))), None))
