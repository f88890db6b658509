"""pytest fixtures for tests that cross SSH.

A test folder's conftest.py makes them available by importing them:

    sys.path.insert(0, "<repository>/tests/support/sshd")
    from sshd_fixture import client_key, ssh_server  # noqa: F401
"""

import pytest

from sshd_server import ClientKey, SshServer, make_client_key


@pytest.fixture
def ssh_server():
    """A private sshd, started for this test alone; stopped and its folder
    removed afterwards, also when the test fails."""
    with SshServer() as server:
        yield server


@pytest.fixture
def client_key(tmp_path) -> ClientKey:
    """A fresh Ed25519 client key pair in the test's own folder."""
    return make_client_key(tmp_path / "client-key")
