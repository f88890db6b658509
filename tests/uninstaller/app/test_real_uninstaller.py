"""The uninstaller as a user meets it: the real bundles from the build,
installed into a home folder of the test's own, opened from an app's
"Uninstall…" button through the launcher, driven over the accessibility bus,
with the real uninstall engine and a Trash of their own."""
import json
import os
import re
import signal
import time

import pytest

from atspi_desktop import (checked, enabled, extents, find, find_all, press, screenshot,
                           wait_until)
from desktop import Desk, app

COPY = re.compile(r"Quendra-Uninstall-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")
COMPLETE = "Uninstall complete."
ATTENTION = ("Uninstall needs attention. Some earlier steps may already be complete; "
             "you can safely run it again.")


@pytest.fixture
def desk(tmp_path):
    made = Desk(tmp_path)
    yield made
    made.end_everything()


def copies(desk):
    return [entry for entry in desk.tmp.iterdir() if COPY.fullmatch(entry.name)]


def confirm(uninstaller):
    press(find(uninstaller, "Uninstall…", "push button", check=enabled))
    press(find(uninstaller, "Uninstall", "push button"))


def test_the_server_app_opens_a_copy_that_fails_safely_runs_again_and_goes(desk):
    server = desk.install("Quendra Server.app")
    data = desk.root / "Server Data"
    data.mkdir()
    (data / "config.json").write_text(json.dumps({"engine": {"name": "something else"}}))
    desk.start(server, "QuendraServer", QUENDRA_MAC_DATA=str(data))

    press(find(app("Quendra Server"), "Uninstall…", "push button"))
    uninstaller = app("Uninstall Quendra")
    [copy] = wait_until(lambda: copies(desk))
    assert (copy / "Uninstall Quendra.app/Contents/MacOS/QuendraUninstaller").exists()
    assert desk.running("QuendraUninstaller")

    # What the launch arguments said: the server, its app and its data.
    assert checked(find(uninstaller, "Quendra Server", "check box"))
    assert not checked(find(uninstaller, "Quendra Client", "check box"))
    assert find(uninstaller, str(server), "label")
    assert find(uninstaller, f"Server data: {data}", "label")

    # A data folder that does not say it is the server's is refused before
    # anything changes.
    confirm(uninstaller)
    assert find(uninstaller, "The custom folder does not identify itself as Quendra server data",
                "label")
    assert find(uninstaller, ATTENTION, "label")
    screenshot("real-uninstaller-needs-attention")
    assert desk.running("QuendraServer")
    assert server.exists()

    (data / "config.json").write_text(json.dumps({"engine": {"name": "quendra-knowledge-engine"}}))
    confirm(uninstaller)
    assert find(uninstaller, COMPLETE, "label", timeout=120)
    screenshot("real-uninstaller-done")
    assert any(label.name.startswith("✓ ") for label in find_all(uninstaller, role="label"))
    assert wait_until(lambda: not desk.running("QuendraServer"))
    assert not server.exists()
    assert (desk.data / "Trash/files/Quendra Server.app/Contents/Info.plist").exists()
    assert (data / "config.json").exists()

    press(find(uninstaller, "Close", "push button"))
    assert wait_until(lambda: not desk.running("QuendraUninstaller"))
    assert wait_until(lambda: not copy.exists())
    assert not copies(desk)


def test_the_client_app_opens_a_copy_that_goes_on_cancel(desk):
    client = desk.install("Quendra Client.app")
    desk.start(client, "QuendraClient")
    press(find(app("Quendra Client"), "Uninstall…", "push button"))
    uninstaller = app("Uninstall Quendra")
    [copy] = wait_until(lambda: copies(desk))
    assert checked(find(uninstaller, "Quendra Client", "check box"))
    assert not checked(find(uninstaller, "Quendra Server", "check box"))
    assert find(uninstaller, str(client), "label")

    press(find(uninstaller, "Cancel", "push button"))
    # The uninstaller removes its copy itself as it quits, before its process ends,
    # and nothing removes it afterwards. Its program is among the first files to
    # go: from then on the process no longer counts as running (its exe reads
    # "... (deleted)") while the rest of the folder is still being removed.
    assert wait_until(lambda: not desk.running("QuendraUninstaller"))
    assert wait_until(lambda: not copy.exists())
    # Nothing was removed.
    assert desk.running("QuendraClient")
    assert client.exists()


def test_every_quit_waits_for_a_run_and_a_copy_in_applications_stays(desk):
    # A client app that does not quit when asked holds the run for as long
    # as the test lets it.
    client = desk.install("Quendra Client.app")
    program = client / "Contents/MacOS/QuendraClient"
    program.unlink()
    program.write_bytes(open(os.environ["QUENDRA_STANDIN"], "rb").read())
    program.chmod(0o755)
    stubborn = desk.start(client, "QuendraClient", STANDIN_SHRUG="1",
                          STANDIN_SIGNALS=str(desk.root / "signals"))
    bundle = desk.install("Uninstall Quendra.app")
    desk.start(bundle, "QuendraUninstaller", "--component", "client")

    uninstaller = app("Uninstall Quendra")
    assert find(uninstaller, str(client), "label")
    confirm(uninstaller)
    assert wait_until(lambda: (desk.root / "signals").exists())
    cancel = find(uninstaller, "Cancel", "push button")
    assert not enabled(cancel)
    screenshot("real-uninstaller-running")

    [pid] = desk.running("QuendraUninstaller")
    os.kill(pid, signal.SIGTERM)
    time.sleep(1)
    assert desk.running("QuendraUninstaller") == [pid]
    assert client.exists()

    stubborn.kill()
    stubborn.wait()
    assert find(uninstaller, COMPLETE, "label", timeout=120)
    assert not client.exists()

    # Started from ~/Applications, it removes nothing when it quits.
    os.kill(pid, signal.SIGTERM)
    assert wait_until(lambda: not desk.running("QuendraUninstaller"))
    assert (bundle / "Contents/MacOS/QuendraUninstaller").exists()


def test_a_run_stopped_part_way_shows_what_it_did_and_runs_again(desk):
    client = desk.install("Quendra Client.app")
    bundle = desk.install("Uninstall Quendra.app")
    # The client's desktop entry is a link: the run stops there, after the
    # app has gone to the Trash.
    entry = desk.data / "applications/com.fernwick.quendra.client.desktop"
    entry.parent.mkdir(parents=True)
    (desk.root / "entry.desktop").write_text("[Desktop Entry]\n")
    entry.symlink_to(desk.root / "entry.desktop")
    desk.start(bundle, "QuendraUninstaller", "--component", "client")

    uninstaller = app("Uninstall Quendra")
    assert find(uninstaller, str(client), "label")
    confirm(uninstaller)
    error = find(uninstaller, f"A symbolic link needs manual review: {entry}", "label",
                 timeout=120)
    assert error
    assert find(uninstaller, ATTENTION, "label")
    # What it did shows above what stopped it.
    done = find(uninstaller, "✓ Client app moved to Trash", "label")
    assert done
    assert extents(done)[1] < extents(error)[1]
    screenshot("real-uninstaller-part-way")
    assert not client.exists()

    # The same choice again, its app now in the Trash, goes to the end.
    entry.unlink()
    confirm(uninstaller)
    assert find(uninstaller, COMPLETE, "label", timeout=120)
    assert (desk.data / "Trash/files/Quendra Client.app/Contents/Info.plist").exists()
    assert not find(uninstaller, "✓ Client app moved to Trash", "label", timeout=0)

    press(find(uninstaller, "Close", "push button"))
    assert wait_until(lambda: not desk.running("QuendraUninstaller"))
