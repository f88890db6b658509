"""scripts/install-deps.sh on a package list of its own, with apt-get
replaced by a recorder: it asks apt-get only for what is not installed, and
not at all when everything is."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "install-deps.sh"
MISSING = "quendra-test-no-such-package"


@pytest.mark.parametrize(
    "listed, requested",
    [
        (["coreutils", "bash"], []),
        (["coreutils", MISSING, "bash"], [["update", "-qq"], ["install", "-y", "-qq", "--no-install-recommends", MISSING]]),
    ],
    ids=["all installed", "one missing"],
)
def test_only_missing_packages_are_installed(tmp_path, listed, requested):
    tree = tmp_path / "tree"
    (tree / "scripts").mkdir(parents=True)
    shutil.copy(SCRIPT, tree / "scripts")
    (tree / ".ci" / "packages.d").mkdir(parents=True)
    (tree / ".ci" / "packages.d" / "a.txt").write_text("# the shell\n\n" + "\n".join(listed[:1]) + "\n")
    (tree / ".ci" / "packages.d" / "b.txt").write_text("\n".join(listed[1:]) + "\n")
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    calls = tmp_path / "calls"
    for tool in ("apt-get", "sudo"):
        fake = bin_folder / tool
        fake.write_text(f'#!/bin/sh\necho "{tool} $*" >>"{calls}"\n' + ('exec "$@"\n' if tool == "sudo" else ""))
        fake.chmod(0o755)
    environment = dict(os.environ, PATH=f"{bin_folder}:{os.environ['PATH']}")
    result = subprocess.run([tree / "scripts" / "install-deps.sh"], env=environment, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    made = calls.read_text().splitlines() if calls.exists() else []
    assert [line.split()[1:] for line in made if line.startswith("apt-get ")] == requested
