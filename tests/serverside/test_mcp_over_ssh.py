"""The MCP service reached as the client programs reach it: the system's ssh,
their fixed argument list, a real sshd and a key whose forced command runs
mcp_server.py."""

import json
import queue
import shlex
import subprocess
import threading

from conftest import PAYLOAD
from sshd_server import SSH

MCP_COMMAND = ["/usr/bin/python3", "-B", str(PAYLOAD / "mcp_server.py"), "--data"]
# How long a test waits for a reply before it fails; generous, since a loaded
# machine may take far longer than the client's 45 s and a reply ends the wait.
TIMEOUT = 180


class McpOverSsh:
    """One ssh process carrying an MCP session, read line by line."""

    def __init__(self, server, key):
        arguments = server.client_arguments(key)
        assert len(arguments) == 32 and arguments[-1] == f"{server.user}@127.0.0.1"
        self.process = subprocess.Popen(
            [SSH, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        self.lines: queue.Queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send(self, message):
        self.process.stdin.write(json.dumps(message, separators=(",", ":")).encode() + b"\n")
        self.process.stdin.flush()

    def receive(self):
        line = self.lines.get(timeout=TIMEOUT)
        assert line is not None, self.process.stderr.read().decode()
        return json.loads(line)

    def request(self, request_id, method, params=None):
        message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        reply = self.receive()
        assert reply["id"] == request_id and "error" not in reply, reply
        return reply["result"]

    def close(self):
        """Ends the session as an agent does, by closing the input."""
        self.process.stdin.close()
        status = self.process.wait(timeout=TIMEOUT)
        rest = []
        while (line := self.lines.get(timeout=TIMEOUT)) is not None:
            rest.append(line)
        return status, rest, self.process.stderr.read()


def authorize_mcp(server, key, data):
    # The path goes through the account's shell: a space or quote must survive.
    server.authorize(key.public_key, command=shlex.join([*MCP_COMMAND, str(data)]))


def call_tool(session, request_id, name, **arguments):
    result = session.request(request_id, "tools/call", {"name": name, "arguments": arguments})
    assert result["isError"] is False, result
    return result["content"][0]["text"]


def test_connection_test_and_a_memory_kept_between_sessions(ssh_server, client_key, tmp_path):
    data = tmp_path / "server's data"
    authorize_mcp(ssh_server, client_key, data)

    # The client's connection test: initialize, then the notification and tools/list.
    first = McpOverSsh(ssh_server, client_key)
    init = first.request(
        1,
        "initialize",
        {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "Quendra Mac Client", "version": "0.1.0"}},
    )
    assert init["protocolVersion"] == "2024-11-05"
    first.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    tools = first.request(2, "tools/list")["tools"]
    assert len(tools) >= 1 and all(isinstance(tool, dict) for tool in tools)
    assert call_tool(first, 3, "store_memory", content="The deploy key lives in the blue folder").startswith("Stored")
    assert first.close() == (0, [], b"")

    second = McpOverSsh(ssh_server, client_key)
    second.request(1, "initialize", {"protocolVersion": "2024-11-05", "capabilities": {}})
    found = call_tool(second, 2, "search_memories", query="deploy BLUE")
    assert "The deploy key lives in the blue folder" in found
    assert second.close()[0] == 0
    assert (data / "memories.sqlite3").exists()


def test_an_agent_session_passes_through_unchanged(ssh_server, client_key, tmp_path):
    authorize_mcp(ssh_server, client_key, tmp_path / "data")
    session = McpOverSsh(ssh_server, client_key)
    # Everything at once, as a busy agent may write, errors included.
    messages = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": "a", "method": "tools/call",
         "params": {"name": "store_memory", "arguments": {"content": "caf\u00e9 \U0001f600 \"quoted\" \\ back"}}},
        {"jsonrpc": "2.0", "id": 3, "method": "no/such/method"},
        {"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "list_recent_memories"}},
    ]
    for message in messages:
        session.send(message)
    status, lines, errors = session.close()
    assert (status, errors) == (0, b"")
    replies = [json.loads(line) for line in lines]
    assert [reply["id"] for reply in replies] == [1, "a", 3, 4]
    assert replies[2]["error"]["code"] == -32601
    assert "caf\u00e9 \U0001f600 \"quoted\" \\ back" in replies[3]["result"]["content"][0]["text"]


def test_concurrent_agents_share_one_store(ssh_server, client_key, tmp_path):
    data = tmp_path / "data"
    authorize_mcp(ssh_server, client_key, data)
    sessions = [McpOverSsh(ssh_server, client_key) for _ in range(10)]
    for i, session in enumerate(sessions):
        session.send({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                      "params": {"name": "store_memory", "arguments": {"content": f"agent {i} was here"}}})
    for session in sessions:
        status, lines, errors = session.close()
        assert status == 0 and len(lines) == 1, errors
        assert json.loads(lines[0])["result"]["isError"] is False

    check = McpOverSsh(ssh_server, client_key)
    found = call_tool(check, 1, "search_memories", query="was here", limit=100)
    assert found.startswith("Found 10 memories")
    check.close()
