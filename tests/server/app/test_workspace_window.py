"""The real app's Workspace window, whose pages come from port 58090 as in every run of
the app (CTest holds that port for this test alone)."""

from __future__ import annotations

import os
import signal
import socket
import time

import pytest

import pyatspi
from atspi_desktop import checked, find, has_state, press, screenshot, wait_until
from serverapp import (DASHBOARD, SERVER_TIMEOUT, WORKSPACE, free_port, process_alive,
                       program_name, server_pid, start_server, web_processes)

PORT = 58090


def port_taken() -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", PORT)) == 0


def page_shown(workspace, title: str) -> bool:
    """The web view's document carries its page's title."""
    return find(workspace, title, "document web", 0) is not None


def workspace_program(app) -> int:
    programs = app.pids()[1:]
    assert len(programs) == 1, f"Workspace programs: {programs}"
    return programs[0]


def test_the_workspace_window_shows_the_pages_and_starts_at_skyloom_again(
        start, folders, monkeypatch):
    if port_taken():
        pytest.skip(f"something else listens on 127.0.0.1:{PORT}")
    monkeypatch.delenv("QUENDRA_WORKSPACE_PORT", raising=False)
    # Qt WebEngine puts pages on the accessibility bus only when asked.
    app = start(QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY="1")
    dashboard = start_server(app)

    # Chromium runs only while the window is open, in a program of its own that
    # groups with the app's windows.
    assert not web_processes(app.pid)
    press(find(dashboard, "Open Workspace", "push button"))
    workspace = app.window(WORKSPACE)
    assert checked(find(workspace, "Skyloom", "check box"))
    assert wait_until(lambda: page_shown(workspace, "Skyloom · Quendra"), 60), app.output()
    time.sleep(1)  # the page is on the bus before it is drawn
    screenshot("server-app-workspace-skyloom")
    # Instance and class as the dashboard's, whose class the desktop entry names.
    assert app.wm_class(WORKSPACE) == app.wm_class(DASHBOARD) == \
        '"QuendraServer", "Quendra Server"'
    first = workspace_program(app)
    press(find(workspace, "Memories", "check box"), "Toggle")
    assert wait_until(lambda: page_shown(workspace, "Memories · Quendra"), 60), app.output()

    # Opened again while open: the same window, on the page the user chose. The
    # button clicks once it is released again, a moment after the press.
    button = find(dashboard, "Open Workspace", "push button")
    press(button)
    assert wait_until(lambda: not has_state(button, pyatspi.STATE_PRESSED), 30)
    assert wait_until(lambda: app.has_window(WORKSPACE), 30)
    assert workspace_program(app) == first
    assert checked(find(workspace, "Memories", "check box"))

    # Closed: nothing of the window or of Chromium is left running.
    app.close_window(WORKSPACE)
    assert wait_until(lambda: not app.has_window(WORKSPACE), 30)
    assert wait_until(lambda: not web_processes(app.pid), 60), \
        [(pid, program_name(pid)) for pid in web_processes(app.pid)]
    assert not process_alive(first)

    # Opened again, the window starts at Skyloom.
    press(find(dashboard, "Open Workspace", "push button"))
    workspace = app.window(WORKSPACE)
    assert checked(find(workspace, "Skyloom", "check box"))
    assert wait_until(lambda: page_shown(workspace, "Skyloom · Quendra"), 60), app.output()

    # Quit from the Workspace window's "Server" menu while the server runs: the app
    # ends after the server, and the window's program with it.
    server = server_pid(folders.data)
    program = workspace_program(app)
    press(find(find(workspace, "Server", "menu item"), "Quit Server and All Services",
               "menu item"))
    deadline = time.monotonic() + SERVER_TIMEOUT
    while app.process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    assert app.process.poll() == 0, app.output()
    assert not process_alive(server)
    assert not process_alive(program)



def test_the_workspace_program_ends_with_a_killed_app(start, folders):
    # Chromium starts whether or not a page answers; the server listens elsewhere.
    app = start(QUENDRA_WORKSPACE_PORT=str(free_port()))
    dashboard = start_server(app)
    press(find(dashboard, "Open Workspace", "push button"))
    app.window(WORKSPACE)
    assert wait_until(lambda: len(web_processes(app.pid)) > 1, 120), app.output()
    left = web_processes(app.pid)
    server = server_pid(folders.data)

    app.process.kill()
    app.process.wait()
    try:
        assert wait_until(lambda: not any(process_alive(pid) for pid in left), 60), \
            [(pid, program_name(pid)) for pid in left if process_alive(pid)]
    finally:
        # The server outlives a killed app; it stops as the app would stop it.
        os.kill(server, signal.SIGTERM)
        assert wait_until(lambda: not process_alive(server), SERVER_TIMEOUT)
