"""The SSH gate: the forced command of every client key (see app.services.ssh_gate)."""

import sys

from app.services.ssh_gate import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
