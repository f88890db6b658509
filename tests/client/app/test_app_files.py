"""Connection files reaching the real app: from a later launch, from the
first launch's command line, beside the bundle, and through the installed
app's desktop entry. Offscreen, under tests/support/with-keyring (importing
keeps the one-time key in the key store)."""

import os
import shlex
import subprocess
from pathlib import Path

from atspi_desktop import wait_until
from client_app import ClientAccount, copy_bundle, profile_text

ROOT = Path(__file__).resolve().parents[3]


def test_a_later_launch_hands_its_file_to_the_running_app(client, server, folder):
    client.start()
    assert wait_until(client.started), client.log()
    assert client.profiles() == {}
    file = server.download("Studio", folder / "downloads" / "Connection.quendraclient")

    assert client.hand_over(str(file)) == 0
    assert wait_until(lambda: "Studio" in client.profiles().values()), client.log()
    [(studio, _)] = client.profiles().items()
    assert wait_until(lambda: client.selected() == studio)
    assert client.running()
    assert client.terminate() == 0


def test_first_launch_loads_the_file_beside_the_app_then_the_one_it_was_given(
        client, server, folder):
    download = folder / "Quendra Client download"
    bundle = copy_bundle(download)
    server.download("Beside", download / "Connection.quendraclient")
    given = server.download("Given", folder / "Given.quendraclient")

    client.start(str(given), bundle=bundle)
    assert wait_until(lambda: len(client.profiles()) == 2), client.log()
    labels = {label: id for id, label in client.profiles().items()}
    # The first-launch sequence ran first: it installed the bridge and
    # loaded the file beside the app; the given file came after it.
    assert client.started()
    assert wait_until(lambda: client.selected() == labels["Given"])
    assert client.terminate() == 0

    # The file beside the app is loaded again at every launch.
    client.start(bundle=bundle)
    assert wait_until(lambda: client.selected() == labels["Beside"]), client.log()
    assert client.terminate() == 0


def test_the_installed_app_starts_from_its_desktop_entry(server, folder):
    home = folder / "my home"
    data = home / ".local/share"
    installed = subprocess.run([str(ROOT / "scripts/install.sh"), os.environ["QUENDRA_BUILD_DIR"]],
                               env=dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(data)),
                               capture_output=True, text=True, timeout=600)
    assert installed.returncode == 0, installed.stderr

    entry = (data / "applications/com.fernwick.quendra.client.desktop").read_text()
    [exec_line] = [line[5:] for line in entry.splitlines() if line.startswith("Exec=")]
    file = server.download("Studio", folder / "Connection.quendraclient")
    command = [str(file) if word == "%f" else word
               for word in shlex.split(exec_line.replace("\\\\", "\\"))]
    app = home / "Applications/Quendra Client.app"
    assert command[0] == str(app / "Contents/MacOS/QuendraClient")

    user = ClientAccount(folder / "user", display=False, home=home)
    user.env["XDG_DATA_HOME"] = str(data)
    try:
        user.start(*command[1:], bundle=app)
        assert wait_until(lambda: "Studio" in user.profiles().values()), user.log()
        installed_bridge = user.store / "bin/QuendraBridge"
        assert installed_bridge.read_bytes() == (
            app / "Contents/Resources/QuendraBridge").read_bytes()
        assert user.terminate() == 0
    finally:
        user.stop()


def test_a_fifo_never_holds_the_app_and_the_extension_counts_in_any_case(client, folder):
    # Nothing ever writes to these FIFOs: opening one to read would wait for
    # good.
    download = folder / "download"
    bundle = copy_bundle(download)
    os.mkfifo(download / "Connection.quendraclient")
    handed = folder / "Handed.quendraclient"
    os.mkfifo(handed)
    client.start(bundle=bundle)
    assert wait_until(client.started), client.log()

    # The app still answers later launches, and still imports.
    assert client.hand_over(str(handed)) == 0
    upper = folder / "STUDIO.QUENDRACLIENT"
    upper.write_text(profile_text("Studio"))
    assert client.hand_over(str(upper)) == 0
    assert wait_until(lambda: "Studio" in client.profiles().values()), client.log()
    [(studio, _)] = client.profiles().items()
    assert wait_until(lambda: client.selected() == studio)
    assert client.terminate() == 0
