import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAYLOAD = ROOT / "serverside" / "payload"
sys.path.insert(0, str(ROOT / "tests" / "support" / "sshd"))
sys.path.insert(0, str(PAYLOAD))

from access_helpers import Server, StandInWorkspace, make_app_zip  # noqa: E402
from sshd_fixture import client_key, ssh_server  # noqa: E402, F401  (fixtures)
from sshd_server import make_client_key  # noqa: E402


@pytest.fixture
def app_zip(tmp_path):
    """The client app archive of the server's resources."""
    return make_app_zip(tmp_path / "Quendra-Client-Universal.zip")


@pytest.fixture
def workspace():
    """A stand-in Workspace at a free port, stopped after the test."""
    stand_in = StandInWorkspace()
    yield stand_in
    stand_in.stop()


@pytest.fixture
def server(tmp_path, workspace):
    """An account with a data folder under "Application Support", a home
    folder of its own and an SSH host key; its Workspace is the stand-in."""
    host_key = make_client_key(tmp_path / "host", "ssh_host_ed25519_key", comment="root@server")
    home = tmp_path / "home"
    (tmp_path / "tmp").mkdir()
    home.mkdir()
    return Server(home / "Library" / "Application Support" / "Quendra", home,
                  Path(str(host_key.private_key) + ".pub"), tmp_path / "tmp", workspace.port)
