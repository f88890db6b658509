"""The Workspace window's program on its own, driven as the server app drives it: over
its standard input, with its requests on standard output. Its pages would come from port
58090; whether anything answers there does not matter, Chromium starts either way."""

from __future__ import annotations

import signal
import subprocess

import pytest

from atspi_desktop import close_window, wait_until, window_ids
from serverapp import (WEB_ENGINE_PROGRAM, WORKSPACE, WORKSPACE_PROGRAM, Folders, bundle,
                       descendants, process_alive, program_name)

START = 180.0


def chromium(pid: int) -> list[int]:
    return [child for child in descendants(pid)
            if program_name(child) == WEB_ENGINE_PROGRAM and process_alive(child)]


def start_program(folders: Folders) -> subprocess.Popen:
    return subprocess.Popen([str(bundle() / "Contents/MacOS" / WORKSPACE_PROGRAM)],
                            env=folders.environment(), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def shown(program: subprocess.Popen) -> list[int]:
    return wait_until(lambda: window_ids(WORKSPACE, program.pid), START, 0.1)


# Its input ends when the app ends, also when the app is killed; SIGTERM is the quit
# request of the uninstaller, which counts it among the server app's processes.
@pytest.mark.parametrize("end", ["input", "sigterm"])
def test_the_program_ends_with_its_input_or_sigterm_and_takes_chromium_with_it(folders, end):
    program = start_program(folders)
    try:
        program.stdin.write(b"running true\nshow\t\t\n")
        program.stdin.flush()
        assert shown(program)
        helpers = wait_until(lambda: chromium(program.pid), START, 0.1)
        assert helpers

        if end == "input":
            program.stdin.close()
        else:
            program.send_signal(signal.SIGTERM)
        program.wait(60)
        assert wait_until(lambda: not any(process_alive(pid) for pid in helpers), 60), helpers
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def test_chromium_starts_while_the_program_waits_for_the_servers_state(folders):
    # The app says whether the services run only once the program has started; Chromium
    # comes up meanwhile, so that the page can load as soon as the window may show it.
    program = start_program(folders)
    try:
        helpers = wait_until(lambda: chromium(program.pid), START, 0.1)
        assert helpers
        assert not window_ids(WORKSPACE, program.pid)

        program.stdin.close()
        program.wait(60)
        assert program.returncode == 0
        assert wait_until(lambda: not any(process_alive(pid) for pid in helpers), 60), helpers
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def test_a_closed_window_says_so_and_ends_its_program(folders):
    program = start_program(folders)
    try:
        program.stdin.write(b"running false\nshow\t\t\n")
        program.stdin.flush()
        windows = shown(program)
        assert windows
        for window in windows:
            close_window(window)
        # The app learns it at once, before the program has ended.
        assert program.stdout.readline() == b"closed\n"
        program.wait(60)
        assert program.returncode == 0
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
