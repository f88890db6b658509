"""The real app's Workspace window, whose pages come from port 58090 as in every run of
the app (CTest holds that port for this test alone)."""

from __future__ import annotations

import socket
import time

import pytest

from atspi_desktop import checked, find, press, screenshot, wait_until
from serverapp import SERVER_TIMEOUT, WORKSPACE, process_alive, server_pid, start_server

PORT = 58090


def port_taken() -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


def page_shown(workspace, title: str) -> bool:
    """The web view's document carries its page's title."""
    return find(workspace, title, "document web", 0) is not None


def test_the_workspace_window_shows_the_pages_and_starts_at_skyloom_again(
        start, folders, monkeypatch):
    if port_taken():
        pytest.skip(f"something else listens on 127.0.0.1:{PORT}")
    monkeypatch.delenv("QUENDRA_WORKSPACE_PORT", raising=False)
    # Qt WebEngine puts pages on the accessibility bus only when asked.
    app = start(QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY="1")
    dashboard = start_server(app)

    press(find(dashboard, "Open Workspace", "push button"))
    workspace = app.window(WORKSPACE)
    assert checked(find(workspace, "Skyloom", "check box"))
    assert wait_until(lambda: page_shown(workspace, "Skyloom · Quendra"), 60), app.output()
    time.sleep(1)  # the page is on the bus before it is drawn
    screenshot("server-app-workspace-skyloom")
    press(find(workspace, "Memories", "check box"), "Toggle")
    assert wait_until(lambda: page_shown(workspace, "Memories · Quendra"), 60), app.output()

    # Closed and opened again, the window starts at Skyloom.
    app.close_window(WORKSPACE)
    assert wait_until(lambda: not app.has_window(WORKSPACE), 30)
    press(find(dashboard, "Open Workspace", "push button"))
    workspace = app.window(WORKSPACE)
    assert checked(find(workspace, "Skyloom", "check box"))
    assert wait_until(lambda: page_shown(workspace, "Skyloom · Quendra"), 60), app.output()

    # Quit from the "Server" menu while the server runs: the app ends after it.
    server = server_pid(folders.data)
    press(find(find(app.accessible(), "Server", "menu item"), "Quit Server and All Services",
               "menu item"))
    deadline = time.monotonic() + SERVER_TIMEOUT
    while app.process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert app.process.poll() == 0, app.output()
    assert not process_alive(server)
