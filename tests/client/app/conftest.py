import shutil
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "support" / "sshd"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "tests" / "serverside"))

from client_app import ClientAccount, ServerAccount  # noqa: E402
from sshd_fixture import ssh_server  # noqa: E402, F401  (fixture)


@pytest.fixture
def folder():
    """A private folder with a short path: the app's instance socket lives
    below it, and the wrappers' nested temporary folders are too deep."""
    path = Path(tempfile.mkdtemp(prefix="qc-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def client(folder, request):
    """The client's account; the app is ended after the test if still running."""
    account = ClientAccount(folder / "client", display=request.config.getoption("display"))
    yield account
    account.stop()
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        sys.stderr.write(f"--- the app's output ---\n{account.log()}\n")


@pytest.fixture
def server(ssh_server, folder):
    return ServerAccount(ssh_server, folder / "server")


def pytest_addoption(parser):
    parser.addoption("--display", action="store_true",
                     help="run the app on the X display (else offscreen)")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
