"""Using the apps the way assistive technology does, on top of the tests'
shared accessibility helpers (tests/support/atspi_desktop.py): controls
found over the accessibility bus by the names the user sees, pressed,
ticked and typed into through it; the pointer (xdotool) only where AT-SPI
alone does not stick: a combo box's item, and the tray item, whose menu
is then used over AT-SPI again.

What is added here fails the trial with a message instead of returning
None, and fails at once when the app being waited on ends.

Import this only once the trial's environment (DISPLAY, the session bus)
is in os.environ: pyatspi finds the accessibility bus when it is imported.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import atspi_desktop as desk  # noqa: E402
from atspi_desktop import checked, enabled, extents, showing  # noqa: E402, F401

# Generous: the sanitizer build on a busy machine is slow.
TIMEOUT = 180.0


class TrialFailure(AssertionError):
    """A step's contract did not hold."""


def expect(condition, message: str):
    if not condition:
        raise TrialFailure(message)
    return condition


def running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return pid > 0 and stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def child_running(parent: int, program: str) -> int:
    """A child of process `parent` whose program is named `program`; 0 when none runs."""
    try:
        with open(f"/proc/{parent}/task/{parent}/children") as listed:
            children = [int(pid) for pid in listed.read().split()]
    except OSError:
        return 0
    for child in children:
        try:
            if os.path.basename(os.readlink(f"/proc/{child}/exe")) == program and running(child):
                return child
        except OSError:
            continue
    return 0


def _pid_of(node) -> int:
    try:
        return node.getApplication().get_process_id()
    except Exception:  # the app itself, or one going away
        try:
            return node.get_process_id()
        except Exception:
            return 0


def wait_for(condition, timeout: float, within, step: float = 0.2):
    """desk.wait_until on the windows of the app that holds `within`: when
    that app ends meanwhile, the trial fails at once, saying so."""
    pid = _pid_of(within)

    def looked():
        value = condition()
        if not value and pid and not running(pid):
            raise TrialFailure(f"{within.getApplication().name or 'the app'} (pid {pid}) "
                               "is no longer running")
        return value
    return desk.wait_until(looked, timeout, step)


def application(name: str, pid: int, timeout: float = TIMEOUT):
    """The app `name` of process `pid`, once it is on the bus."""
    return expect(desk.application(name, pid, timeout),
                  f"{name} (pid {pid}) did not appear on the accessibility bus")


def find(root, name=None, role=None, timeout: float = TIMEOUT, check=None):
    """A control by its visible name and role (and `check`), waiting for it."""
    found = wait_for(lambda: desk.find(root, name, role, 0, check), timeout, root)
    return expect(found, f"no {role or 'control'} {name or ''!r} within {timeout:.0f} s"
                  f" (labels: {names(root)})")


def find_all(root, name=None, role=None, check=None) -> list:
    try:
        return [node for node in desk.find_all(root, name, role)
                if check is None or check(node)]
    except Exception:  # a control going away during the walk
        return []


def names(root, role="label") -> list[str]:
    return [node.name for node in find_all(root, role=role)]


def window(app, title: str, timeout: float = TIMEOUT):
    """A top-level window of `app` by its title."""
    return expect(wait_for(lambda: next((child for child in app if child is not None
                                         and child.name == title), None), timeout, app),
                  f"no window {title!r} of {app.name}")


def press(node, action: str = "Press") -> None:
    desk.press(node, action)


def set_checked(box, value: bool) -> None:
    if checked(box) != value:
        press(box, "Toggle")
    expect(desk.wait_until(lambda: checked(box) == value, 10),
           f"{box.name!r} did not become {'ticked' if value else 'unticked'}")


def type_into(field, text: str) -> None:
    field.queryEditableText().setTextContents(text)
    expect(desk.wait_until(lambda: field_text(field) == text, 10),
           f"the field {field.name!r} did not take {text!r}")


def field_text(field) -> str:
    return field.queryText().getText(0, -1)


def click_at(x: int, y: int) -> None:
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True,
                   capture_output=True, timeout=120)


def choose(combo, item: str) -> None:
    """Qt 6.4 does not commit a combo box item chosen over AT-SPI alone:
    open the list over AT-SPI, then click the item."""
    for _ in range(3):
        press(combo)
        entry = desk.wait_until(lambda: next(
            (child for child in combo[0] if child.name == item and showing(child)), None), 10)
        expect(entry, f"the list of {combo.name!r} has no item {item!r}")
        x, y, width, height = extents(entry)
        click_at(x + min(width, 40) // 2, y + height // 2)
        if desk.wait_until(lambda: combo.name == item, 5):
            return
    raise TrialFailure(f"{item!r} could not be chosen in {combo.name!r}")


def _x_windows(*arguments: str) -> list[str]:
    found = subprocess.run(["xdotool", "search", *arguments], capture_output=True, text=True)
    return found.stdout.split()


def tray_icon(pid: int) -> str | None:
    """The X window of the process's item in the tray: a small window of
    its own that is not a top-level window (the tray embeds it)."""
    for candidate in _x_windows("--pid", str(pid)):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", candidate],
                                  capture_output=True, text=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        tree = subprocess.run(["xwininfo", "-children", "-id", candidate], capture_output=True,
                              text=True).stdout
        top_level = re.search(r"Parent window id: \S+ \(the root window\)", tree)
        if (1 < int(size.get("WIDTH", 0)) <= 48 and 1 < int(size.get("HEIGHT", 0)) <= 48
                and "Parent window id:" in tree and not top_level):
            return candidate
    return None


def tray_menu(pid: int, timeout: float = TIMEOUT):
    """Clicks the process's item in the tray until its menu shows, and gives
    the menu as the accessibility bus announced it (a popup is listed
    nowhere else). The tray embeds an item a moment before the app takes
    clicks on it."""
    watch = desk.PopupWatch()
    try:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            icon = tray_icon(pid)
            if icon is None:
                desk.pump(0.5)
                continue
            watch.popups.clear()
            subprocess.run(["xdotool", "mousemove", "--sync", "--window", icon, "11", "11",
                            "click", "1"], check=True, capture_output=True, timeout=120)
            menu = desk.wait_until(lambda: watch.popups and watch.popups[-1], 3, 0.1)
            if menu:
                return menu
            desk.pump(1)
        raise TrialFailure(f"the tray item of process {pid} did not open its menu")
    finally:
        watch.close()


def holds_text(root, text: str) -> bool:
    """Whether `text` shows anywhere below `root`, as a name or as the text
    of a control (web pages expose their text this way)."""
    def shows(node) -> bool:
        try:
            if text in (node.name or ""):
                return True
            return text in node.queryText().getText(0, -1)
        except Exception:  # no text, or a node going away
            return False
    return desk.find(root, timeout=0, check=shows) is not None


class Camera:
    """Numbered pictures of the screen in the output folder, for a person to
    look at."""

    def __init__(self, folder: Path | None):
        self.folder = folder
        self.count = 0

    def shoot(self, name: str, title: str | None = None) -> Path | None:
        """The screen, with the window of that title raised first (there is
        no window manager to stack them)."""
        if self.folder is None:
            return None
        if title:
            for window in desk.window_ids(title)[-1:]:
                subprocess.run(["xdotool", "windowraise", str(window)], capture_output=True)
                desk.pump(0.5)
        self.count += 1
        return self._taken(desk.screenshot(f"{self.count:02d}-{name}"))

    def keep(self, name: str, picture: Path) -> Path | None:
        """Adds a picture taken elsewhere (the browser's) to the series."""
        if self.folder is None or not picture.is_file():
            return None
        self.count += 1
        path = self.folder / f"{self.count:02d}-{name}.png"
        path.write_bytes(picture.read_bytes())
        return self._taken(path)

    @staticmethod
    def _taken(path: Path | None) -> Path | None:
        if path is not None and path.exists():
            print(f"  screenshot: {path}", flush=True)
        return path
