"""The real app on a private X display with a tray (tests/support/with-display
--tray inside tests/support/with-keyring), driven over the accessibility bus
by the controls' visible names, as a user would drive it."""

import http.client
import json
import os
import signal
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

import pyatspi

from atspi_desktop import (PopupWatch, click_at, close_window, enabled, extents, find, find_prefix,
                           press, pump, screenshot, showing, type_keys, wait_until, window_geometry,
                           window_ids)
from client_app import BUNDLE, HoldingWorkspace, ServerAccount, on_the_bus, profile_text
from status_notifier import StatusNotifierTray

SSH = "/usr/bin/ssh"
UNINSTALLER = "Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller"


def window_shown(app):
    frame = find(app, "Quendra Client", "frame")
    assert frame is not None
    return frame


def test_connect_open_the_workspace_and_quit_with_a_request_in_flight(client, ssh_server, folder):
    workspace = HoldingWorkspace()
    server = ServerAccount(ssh_server, folder / "server", workspace_port=workspace.port)
    try:
        app = on_the_bus(client.start())
        window_shown(app)
        assert find(app, "Add your server", "label")
        buttons = {name: find(app, name, "push button") for name in (
            "Import Connection…", "Connect & Verify", "Open Quendra", "Configure Selected Agent",
            "Uninstall…")}
        assert [name for name, button in buttons.items() if enabled(button)] == [
            "Import Connection…", "Uninstall…"]
        screenshot("client-app-empty")

        file = server.download("Studio", folder / "Connection.quendraclient")
        assert client.hand_over(str(file)) == 0
        assert find(app, "Studio", "combo box"), "the picker shows the imported connection"
        assert find_prefix(app, "Ready to connect to ")

        press(buttons["Connect & Verify"])
        connected = find_prefix(app, "Connected securely. Quendra offers ", timeout=180)
        assert connected, client.log()
        assert wait_until(lambda: enabled(buttons["Open Quendra"]))
        assert enabled(buttons["Configure Selected Agent"])
        screenshot("client-app-connected")

        press(buttons["Open Quendra"])
        assert wait_until(lambda: client.opened()), client.log()
        opener = urlsplit(client.opened()[0])
        assert wait_until(lambda: not window_ids("Quendra Client")), "the app hides itself"
        assert tray_item(client.process.pid), "its item stays in the tray"

        # The browser: the opener sets the cookie, then a page request
        # stays in flight behind the gateway's ssh.
        browser = http.client.HTTPConnection(opener.hostname, opener.port, timeout=180)
        browser.request("GET", opener.path)
        answer = browser.getresponse()
        assert answer.status == 303
        cookie = answer.getheader("Set-Cookie").split(";")[0]
        browser.close()
        page = {}

        def request_page():
            connection = http.client.HTTPConnection(opener.hostname, opener.port, timeout=180)
            try:
                connection.request("GET", "/graph", headers={"Cookie": cookie})
                page["status"] = connection.getresponse().status
            except (OSError, http.client.HTTPException) as error:
                page["error"] = error

        requester = threading.Thread(target=request_page)
        requester.start()
        assert wait_until(lambda: workspace.connections), "the request reached the Workspace"
        assert client.programs_running(SSH)

        asked = time.monotonic()
        assert client.terminate() == 0
        # Long before the request's own 320 s limit: the quit did not wait
        # for it.
        assert time.monotonic() - asked < 120
        requester.join(timeout=180)
        assert page, "the browser got an answer or the connection closed"
        assert client.programs_running(SSH) == []
        assert list(client.tmp.iterdir()) == [], "the gateway's folders are gone"
    finally:
        workspace.stop()


def test_closing_the_window_keeps_the_app_and_the_menus_reach_the_shell(client):
    app = on_the_bus(client.start())
    window_shown(app)
    menu_items = pyatspi.findAllDescendants(app, lambda node: node.getRoleName() == "menu item")
    assert [item.name for item in menu_items] == [
        "Quendra Client", "Quit", "Connection", "Open Quendra", "Show Menu Bar Controls",
        "Uninstall Client…", "Quit"]

    [window] = wait_until(lambda: window_ids("Quendra Client"))
    close_window(window)
    assert wait_until(lambda: not window_ids("Quendra Client"))
    pump(0.5)
    assert client.running(), "closing the window leaves the app running"

    # A later launch without a file brings the window back.
    assert client.hand_over() == 0
    assert wait_until(lambda: window_ids("Quendra Client"))

    # The footer's Uninstall… opens a copy of the bundle's uninstaller for
    # the client, from a private folder in the temporary folder.
    press(find(app, "Uninstall…", "push button"))

    def uninstallers():
        return [(pid, path) for pid, path in client.processes() if path.endswith(UNINSTALLER)]

    assert wait_until(uninstallers), client.log()
    [(pid, path)] = uninstallers()
    assert Path(path).parents[3].parent == client.tmp
    assert Path(path).parents[3].name.startswith("Quendra-Uninstall-")
    arguments = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[1:-1]
    assert arguments == [b"--component", b"client", b"--client-app",
                         os.path.realpath(BUNDLE).encode()]
    os.kill(pid, signal.SIGTERM)
    assert wait_until(lambda: not uninstallers())

    # The Connection menu's Quit goes through the quit path.
    press(menu_items[-1])
    assert client.process.wait(timeout=180) == 0


def test_the_status_item_pops_its_menu_on_shift_ctrl_m(client):
    watch = PopupWatch()
    try:
        app = on_the_bus(client.start())
        window_shown(app)
        [window] = wait_until(lambda: window_ids("Quendra Client"))

        def at_the_tray(menu) -> bool:
            x, y, width, height = extents(menu)
            return x + width > 1000 and y < 100

        # Until the tray has embedded the item (about 1.5 s, longer on a
        # busy machine) the menu pops up at the pointer; then below the
        # item, in the tray at the top right of the screen.
        for _ in range(10):
            pump(1)
            watch.popups.clear()
            type_keys("shift+ctrl+m", window=window)
            menu = wait_until(lambda: watch.popups and watch.popups[-1])
            assert menu is not None, "no menu popped up"
            if at_the_tray(menu):
                break
            type_keys("Escape", window=window)
        assert at_the_tray(menu), extents(menu)
        assert [item.name for item in menu if item is not None] == ["Open Quendra", "Quit"]
        assert all(showing(item) for item in menu)
        screenshot("client-status-menu")

        press([item for item in menu if item.name == "Quit"][0])
        assert client.process.wait(timeout=180) == 0
    finally:
        watch.close()


def test_on_a_status_notifier_tray_the_item_carries_the_apps_name(client, folder):
    # The tray lists the item by its title, in its settings and to a screen reader.
    with StatusNotifierTray(folder / "tray") as tray:
        client.env.update(tray.environment())
        client.start()
        try:
            assert tray.item_property("Title") == "Quendra Client", client.log()
        finally:
            client.stop()


def tray_item(pid: int):
    """Where the app's item sits in the tray: the one small window of the app
    that is on screen (Qt's tray icon on an XEmbed tray), as x, y, width,
    height; None while there is none."""
    for window in window_ids(pid=pid):
        x, y, width, height = window_geometry(window)
        if 1 < width <= 64 and 1 < height <= 64:
            return x, y, width, height
    return None


def test_hiding_at_launch_leaves_the_item_in_the_tray(client):
    profile = json.loads(profile_text("Studio", enrolled=True))
    profiles = client.store / "profiles"
    profiles.mkdir(mode=0o700, parents=True)
    (profiles / f"{profile['id']}.json").write_text(json.dumps(profile))
    watch = PopupWatch()
    try:
        process = client.start()
        on_the_bus(process)
        # The item is made when the window first shows; with an enrolled
        # connection selected the app then hides itself.
        assert wait_until(lambda: tray_item(process.pid)), client.log()
        assert wait_until(lambda: not window_ids("Quendra Client")), "the app hides itself"
        pump(1)
        place = tray_item(process.pid)
        assert place, "the item stays in the tray"
        screenshot("client-hidden-at-launch")

        x, y, width, height = place
        click_at(x + width // 2, y + height // 2)
        menu = wait_until(lambda: watch.popups and watch.popups[-1])
        assert menu is not None, "the item's menu did not pop up"
        assert [item.name for item in menu if item is not None] == ["Open Quendra", "Quit"]
        screenshot("client-hidden-status-menu")
        press([item for item in menu if item.name == "Quit"][0])
        assert client.process.wait(timeout=60) == 0
    finally:
        watch.close()
