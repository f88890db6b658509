"""The shared accessibility helpers (tests/support/atspi_desktop.py) for these tests."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
