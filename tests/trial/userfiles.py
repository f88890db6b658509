"""The user's own settings that the trial puts in place before anything is
installed: SSH keys of their own in authorized_keys and MCP servers of
their own in each agent's configuration. The programs may add and remove
their own lines and entries beside them, but what the user had must come
out of the trial unchanged."""

from __future__ import annotations

import json
import subprocess
import tomllib
from pathlib import Path

CODEX = ".codex/config.toml"
CLAUDE = "Library/Application Support/Claude/claude_desktop_config.json"
CLAUDE_CODE = ".claude.json"
HERMES = ".hermes/config.yaml"

_CODEX_TEXT = """\
# My own settings
model = "o4-mini"

[mcp_servers.notes]
command = "/usr/local/bin/notes-mcp"
args = ["--vault", "/home/me/Notes"]
"""

_CLAUDE = {
    "globalShortcut": "Ctrl+Space",
    "mcpServers": {
        "filesystem": {"args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/me"],
                       "command": "npx"},
    },
}

_CLAUDE_CODE_TEXT = '{\n  "numStartups": 4,\n  "mcpServers": {}\n}\n'
_HERMES_TEXT = "model: local\nmcp_servers:\n  notes:\n    command: notes-mcp\n"


def _key(folder: Path, name: str, comment: str) -> str:
    path = folder / name
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", str(path)],
                   check=True, capture_output=True)
    return path.with_name(name + ".pub").read_text()


class UserFiles:
    def __init__(self, home: Path, scratch: Path):
        self.home = home
        self.scratch = scratch
        self.original: dict[str, bytes] = {}

    def path(self, relative: str) -> Path:
        return self.home / relative

    def seed(self) -> None:
        keys = self.scratch / "user-keys"
        keys.mkdir(mode=0o700)
        laptop = _key(keys, "laptop", "me@laptop")
        nas = _key(keys, "nas", "backup@nas")
        authorized = laptop + 'from="192.0.2.0/24",no-pty ' + nas
        self._write(".ssh/authorized_keys", authorized)
        self._write(CODEX, _CODEX_TEXT)
        self._write(CLAUDE, json.dumps(_CLAUDE, indent=2, sort_keys=True) + "\n")
        self._write(CLAUDE_CODE, _CLAUDE_CODE_TEXT)
        self._write(HERMES, _HERMES_TEXT)

    def _write(self, relative: str, text: str) -> None:
        path = self.path(relative)
        path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
        path.write_text(text)
        self.original[relative] = text.encode()

    def now(self, relative: str) -> bytes:
        return self.path(relative).read_bytes()

    def unchanged(self) -> list[str]:
        """What differs from the user's own settings, described; empty when
        every line and entry of theirs is as it was, byte for byte."""
        problems = []
        if self.now(".ssh/authorized_keys") != self.original[".ssh/authorized_keys"]:
            problems.append("authorized_keys is not what the user had:\n"
                            + self.now(".ssh/authorized_keys").decode(errors="replace"))
        # Codex: the client appends its block after a blank line and the
        # uninstaller takes the block's lines out, so the user's text stays
        # one intact run at the start.
        codex, before = self.now(CODEX), self.original[CODEX]
        if not codex.startswith(before) or codex[len(before):].strip():
            problems.append(f"{CODEX} lost or gained settings:\n" + codex.decode(errors="replace"))
        # Claude Desktop's file is written anew whole (sorted, pretty-printed):
        # the user's members must be the same values, byte for byte as JSON.
        claude = json.loads(self.now(CLAUDE))
        if json.dumps(claude, sort_keys=True) != json.dumps(_CLAUDE, sort_keys=True):
            problems.append(f"{CLAUDE} differs from the user's own: {json.dumps(claude)}")
        for relative in (CLAUDE_CODE, HERMES):
            if self.now(relative) != self.original[relative]:
                problems.append(f"{relative} changed")
        return problems

    def codex_entry(self, name: str) -> dict | None:
        return tomllib.loads(self.now(CODEX).decode()).get("mcp_servers", {}).get(name)

    def claude_entry(self, name: str) -> dict | None:
        return json.loads(self.now(CLAUDE)).get("mcpServers", {}).get(name)

    def backups(self, relative: str) -> list[Path]:
        path = self.path(relative)
        return sorted(path.parent.glob(path.name + ".quendra-backup-*"))
