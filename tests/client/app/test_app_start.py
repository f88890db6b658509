"""What the real app clears up when it starts. Offscreen, under
tests/support/with-keyring."""

import fcntl
import os
import uuid

from atspi_desktop import wait_until

KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n"


def key_folder(place):
    folder = place / f"quendra-keygen-{str(uuid.uuid4()).upper()}"
    folder.mkdir(mode=0o700)
    (folder / "key").write_text(KEY)
    return folder


def test_a_start_removes_key_folders_whose_owner_is_gone(client):
    abandoned = [key_folder(client.runtime), key_folder(client.tmp)]
    # A folder of a live owner holds its lock, as an enrollment running in
    # another program would.
    live = key_folder(client.runtime)
    held = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        client.start()
        # The sweep comes before the first-launch sequence.
        assert wait_until(client.started), client.log()
        assert [folder for folder in abandoned if folder.exists()] == []
        assert (live / "key").read_text() == KEY
        assert client.terminate() == 0
    finally:
        os.close(held)
