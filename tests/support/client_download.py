#!/usr/bin/python3
"""client_download.py DATA CONNECTION_FILE [LABEL]

Makes a configured client download for the account of the SSH test server,
as the server app does (the client-access command `create`, data folder
DATA), and writes the connection file it holds to CONNECTION_FILE. The key
line of its one-time key goes to the test server's authorized_keys. Run under
tests/support/with-sshd; exits 1 with the reason on standard error.
"""
import os
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "serverside"))

from access_helpers import Server, connection_text, make_app_zip  # noqa: E402


def main(arguments):
    if len(arguments) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    data, output = Path(arguments[0]), Path(arguments[1])
    label = arguments[2] if len(arguments) == 3 else "Test Server"
    environment = os.environ
    with tempfile.TemporaryDirectory(dir=environment["QUENDRA_TEST_SSH_DIR"]) as scratch:
        scratch = Path(scratch)
        (scratch / "tmp").mkdir()
        account = Server(data, Path(environment["QUENDRA_TEST_SSH_HOME"]),
                         Path(environment["QUENDRA_TEST_SSH_HOST_KEY_FILE"]), scratch / "tmp")
        download = scratch / "download.zip"
        made = account.create(download, make_app_zip(scratch / "app.zip"), label=label,
                              host=environment["QUENDRA_TEST_SSH_HOST"],
                              port=environment["QUENDRA_TEST_SSH_PORT"],
                              user=environment["QUENDRA_TEST_SSH_USER"])
        if made.returncode != 0:
            sys.stderr.write(made.stderr)
            return 1
        output.write_bytes(connection_text(download))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
