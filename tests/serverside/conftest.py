import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PAYLOAD = ROOT / "serverside" / "payload"
sys.path.insert(0, str(ROOT / "tests" / "support" / "sshd"))
sys.path.insert(0, str(PAYLOAD))

from sshd_fixture import client_key, ssh_server  # noqa: E402, F401  (fixtures)
