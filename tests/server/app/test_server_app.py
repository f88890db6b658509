"""The real Quendra Server.app with the packaged server side, driven over the
accessibility bus on a private X display with a tray (tests/support/with-display --tray).
The Workspace of every server started here listens on a free port."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path

from atspi_desktop import (active, enabled, find, find_all, press, screenshot, showing, type_keys,
                           wait_until, window_geometry, window_ids)
from serverapp import (CLIENTS, DASHBOARD, SERVER_TIMEOUT, STOPPING, App, bundle, free_port,
                       process_alive, server_pid, start_server)
from status_notifier import StatusNotifierTray

def type_into(field, text: str) -> None:
    """Types as a user does (the model follows edits, not text set from outside)."""
    field.queryComponent().grabFocus()
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)
    assert wait_until(lambda: field.queryText().getText(0, -1) == text, 10)


def download(app: App, clients, label: str, destination: Path) -> None:
    """A configured client download through the panel and the save dialog."""
    type_into(find(clients, "Client name", "text"), label)
    press(find(clients, "Download Configured Client…", "push button"))
    dialog = find(app.accessible(), role="dialog", timeout=120, check=showing)
    assert dialog is not None, app.output()
    name = find(dialog, role="text", check=showing)
    name.queryEditableText().setTextContents(str(destination))
    press(find(dialog, "Save", "push button"))
    assert wait_until(lambda: destination.exists(), 60), app.output()


def test_the_dashboard_runs_the_server_and_sigterm_waits_for_its_end(start, folders, opener):
    app = start(QUENDRA_WORKSPACE_PORT=str(free_port()))
    dashboard = app.window(DASHBOARD)
    screenshot("server-app-dashboard-stopped")
    assert not enabled(find(dashboard, "Open Workspace", "push button"))
    start_server(app)
    screenshot("server-app-dashboard-running")
    assert enabled(find(dashboard, "Open Workspace", "push button"))
    assert enabled(find(dashboard, "Copy MCP Command", "push button"))

    # Two downloads from the clients window, one of them revoked.
    press(find(dashboard, "Clients…", "push button"))
    clients = app.window(CLIENTS)
    assert find(clients, "No clients created yet.", "label")
    downloads = folders.root / "downloads"
    downloads.mkdir()
    download(app, clients, "Studio MacBook Pro", downloads / "studio.zip")
    assert wait_until(lambda: find(clients, "Studio MacBook Pro", "label", 0), 60)
    download(app, clients, "Ann's Mac mini", downloads / "mini.zip")
    assert wait_until(lambda: len(find_all(clients, "pending", "label")) == 2, 60)
    revoke = find_all(clients, "Revoke", "push button")
    assert len(revoke) == 2 and all(enabled(button) for button in revoke)
    press(revoke[0])
    assert wait_until(lambda: len(find_all(clients, "revoked", "label")) == 1, 60)
    assert wait_until(
        lambda: [enabled(b) for b in find_all(clients, "Revoke", "push button")] == [False, True],
        10)
    screenshot("server-app-clients")
    # The file manager was asked to show each download (here: its folder).
    assert (folders.root / "opened").read_text().count(str(downloads)) == 2
    app.close_window(CLIENTS)
    assert wait_until(lambda: not app.has_window(CLIENTS), 30)

    # Another program's quit request while the server runs: the app stops the
    # server and ends only once it has ended. The server is held still for a
    # moment so that the wait is seen.
    server = server_pid(folders.data)
    assert process_alive(server)
    os.kill(server, signal.SIGSTOP)
    try:
        app.process.send_signal(signal.SIGTERM)
        assert find(dashboard, STOPPING, "label", 120), app.output()
        screenshot("server-app-dashboard-stopping")
        time.sleep(2)
        assert app.process.poll() is None, "the app ended before the server"
    finally:
        os.kill(server, signal.SIGCONT)
    deadline = time.monotonic() + SERVER_TIMEOUT
    while app.process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert app.process.poll() == 0, app.output()
    assert not process_alive(server), "the app ended while the server still ran"


def test_quit_without_a_server_ends_at_once(start):
    app = start()
    app.window(DASHBOARD)
    menu = find(app.accessible(), "Server", "menu item")
    press(find(menu, "Quit Server and All Services", "menu item"))
    assert app.exited(120), app.output()
    assert app.process.returncode == 0


def test_closed_windows_keep_the_app_and_a_second_launch_brings_the_dashboard_back(start,
                                                                                   folders):
    app = start()
    dashboard = app.window(DASHBOARD)
    press(find(dashboard, "Clients…", "push button"))
    app.window(CLIENTS)
    for title in (CLIENTS, DASHBOARD):
        app.close_window(title)
        assert wait_until(lambda: not app.has_window(title), 120), title
    assert not app.exited(2), "closing the last window ended the app"

    again = subprocess.run([str(app.program)], env=folders.environment(), timeout=180,
                           capture_output=True, text=True)
    assert again.returncode == 0, again.stderr
    dashboard = app.window(DASHBOARD)
    assert wait_until(lambda: active(dashboard), 120)
    assert not app.has_window(CLIENTS)
    assert app.process.poll() is None


def status_menu_shown(app: App, windows: set[int]) -> bool:
    """Whether a window besides `windows` popped up below the tray at the top right. (Menus
    that pop up are not on the accessibility bus; the X server tells.)"""
    for window in set(window_ids(pid=app.pid)) - windows:
        x, y, width, _ = window_geometry(window)
        if y < 80 and x + width > 1000:
            return True
    return False


def test_the_status_item_brings_the_dashboard_back_and_quits(start):
    app = start()
    app.window(DASHBOARD)
    dashboard = set(window_ids(pid=app.pid))
    app.press_keys(DASHBOARD, "shift+ctrl+m")
    assert wait_until(lambda: status_menu_shown(app, dashboard), 120), app.output()
    screenshot("server-app-status-menu")
    type_keys("Escape")
    assert wait_until(lambda: set(window_ids(pid=app.pid)) == dashboard, 10)

    # With every window closed, the item's menu opens the dashboard again.
    app.close_window(DASHBOARD)
    assert wait_until(lambda: not app.has_window(DASHBOARD), 30)
    remaining = set(window_ids(pid=app.pid))  # the item itself
    width = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                               text=True, check=True).stdout.split()[0])
    # The tray sits at the top right and holds only this item.
    subprocess.run(["xdotool", "mousemove", str(width - 12), "12", "click", "1"], check=True)
    assert wait_until(lambda: status_menu_shown(app, remaining), 30), app.output()
    type_keys("Down", "Return")
    app.window(DASHBOARD)

    # Its second item: Quit Server and All Services.
    dashboard = set(window_ids(pid=app.pid))
    app.press_keys(DASHBOARD, "shift+ctrl+m")
    assert wait_until(lambda: status_menu_shown(app, dashboard), 120), app.output()
    type_keys("Down", "Down", "Return")
    assert app.exited(120), app.output()
    assert app.process.returncode == 0


def test_on_a_status_notifier_tray_the_item_carries_the_apps_name(start, folders):
    # The tray lists the item by its title, in its settings and to a screen reader.
    with StatusNotifierTray(folders.root / "tray") as tray:
        app = start(**tray.environment())
        try:
            assert tray.item_property("Title") == "Quendra Server", app.output()
        finally:
            app.stop()


def test_uninstall_opens_a_copy_of_the_uninstaller_for_the_server(start, folders):
    app = start()
    press(find(app.window(DASHBOARD), "Uninstall…", "push button"))
    copies = []

    def started():
        for entry in Path("/proc").iterdir():
            try:
                program = os.readlink(entry / "exe")
                # Empty for a process that is already ending: not the copy
                # that stays open.
                command_line = (entry / "cmdline").read_bytes()
            except OSError:
                continue
            if program.startswith(str(folders.tmp) + "/Quendra-Uninstall-") and \
                    program.endswith("/Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller") \
                    and command_line:
                copies.append((int(entry.name), command_line))
                return True
        return False
    assert wait_until(started, 60), app.output()
    uninstaller, command_line = copies[0]
    arguments = command_line.split(b"\0")[1:-1]
    try:
        assert [a.decode() for a in arguments] == [
            "--component", "server", "--server-app", os.path.realpath(bundle()),
            "--server-data", str(folders.data)]
    finally:
        os.kill(uninstaller, signal.SIGTERM)
        assert wait_until(lambda: not process_alive(uninstaller), 60)
    assert app.process.poll() is None


def test_the_installed_app_starts(start, folders):
    build = bundle().parents[1]
    installed = subprocess.run(
        [str(Path(os.environ["QUENDRA_SOURCE"]) / "scripts/install.sh"), str(build)],
        env=folders.environment(), capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    program = folders.home / "Applications/Quendra Server.app/Contents/MacOS/QuendraServer"
    entry = folders.home / ".local/share/applications/com.fernwick.quendra.server.desktop"
    [wm_class] = [line.split("=", 1)[1] for line in entry.read_text().splitlines()
                  if line.startswith("StartupWMClass=")]
    app = App(folders, program)
    try:
        app.window(DASHBOARD)
        assert os.readlink(f"/proc/{app.pid}/exe").startswith(str(folders.home / "Applications"))
        # The desktop ties the windows to the entry by their WM class.
        assert app.wm_class(DASHBOARD) == f'"QuendraServer", "{wm_class}"'
        app.process.send_signal(signal.SIGTERM)
        assert app.exited(120), app.output()
        assert app.process.returncode == 0
    finally:
        app.stop()
