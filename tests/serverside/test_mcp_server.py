"""Tests of mcp_server.py as a program: JSON-RPC lines in, JSON-RPC lines out."""

import json
import subprocess

import pytest
from conftest import PAYLOAD

PYTHON = "/usr/bin/python3"
MCP_SERVER = PAYLOAD / "mcp_server.py"

INITIALIZE = {
    "jsonrpc": "2.0",
    "id": 1,
    "method": "initialize",
    "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "test", "version": "1"}},
}


def run_mcp(messages, data=None, arguments=(), env_data=True):
    """Runs one session; `messages` are objects or raw lines (bytes)."""
    lines = b"".join(m if isinstance(m, bytes) else json.dumps(m).encode() + b"\n" for m in messages)
    env = {"PATH": "/usr/bin:/bin"}
    if data is not None and env_data:
        env["QUENDRA_STATE_DIR"] = str(data)
    result = subprocess.run(
        [PYTHON, "-B", str(MCP_SERVER), *arguments], input=lines, capture_output=True, env=env, timeout=180
    )
    replies = [json.loads(line) for line in result.stdout.splitlines()]
    return result, replies


def call(request_id, tool, **arguments):
    return {"jsonrpc": "2.0", "id": request_id, "method": "tools/call", "params": {"name": tool, "arguments": arguments}}


def text_of(reply):
    assert reply["result"]["isError"] is False, reply
    return reply["result"]["content"][0]["text"]


def test_handshake_lists_the_tools(tmp_path):
    result, replies = run_mcp(
        [
            INITIALIZE,
            # The client programs escape every forward slash.
            b'{"jsonrpc":"2.0","method":"notifications\\/initialized"}\n',
            b'{"jsonrpc":"2.0","id":2,"method":"tools\\/list"}\n',
            {"jsonrpc": "2.0", "id": "p", "method": "ping"},
        ],
        tmp_path,
    )
    assert (result.returncode, result.stderr) == (0, b"")
    assert [reply["id"] for reply in replies] == [1, 2, "p"]
    init = replies[0]["result"]
    assert init["protocolVersion"] == "2024-11-05"
    assert init["capabilities"] == {"tools": {"listChanged": False}}
    assert init["serverInfo"]["name"] and init["serverInfo"]["version"]
    tools = replies[1]["result"]["tools"]
    assert [tool["name"] for tool in tools] == ["store_memory", "search_memories", "list_recent_memories"]
    for tool in tools:
        assert tool["description"] and tool["inputSchema"]["type"] == "object"
    assert replies[2]["result"] == {}


@pytest.mark.parametrize(
    "asked, answered",
    [("2024-11-05", "2024-11-05"), ("2025-03-26", "2025-03-26"), ("2025-06-18", "2025-06-18"), ("1999-01-01", "2025-06-18")],
)
def test_protocol_version_is_negotiated(tmp_path, asked, answered):
    message = {**INITIALIZE, "params": {**INITIALIZE["params"], "protocolVersion": asked}}
    _, replies = run_mcp([message], tmp_path)
    assert replies[0]["result"]["protocolVersion"] == answered


def test_memories_are_stored_and_found_across_sessions(tmp_path):
    data = tmp_path / "data"
    _, replies = run_mcp(
        [
            call(1, "store_memory", content="The user prefers tea over coffee", tags=["drinks"]),
            call(2, "store_memory", content="Project Falcon ships in May"),
        ],
        data,
    )
    assert all(text_of(reply).startswith("Stored memory ") for reply in replies)
    # The data folder on the command line, as the SSH side passes it.
    result, replies = run_mcp(
        [
            call(1, "search_memories", query="TEA drinks"),
            call(2, "search_memories", query="falcon", limit=5.0),
            call(3, "search_memories", query="nothing-like-this"),
            call(4, "list_recent_memories", limit=1),
            call(5, "list_recent_memories"),
        ],
        data,
        arguments=["--data", str(data)],
        env_data=False,
    )
    assert result.returncode == 0, result.stderr
    found = [text_of(reply) for reply in replies]
    assert found[0].startswith("Found 1 memory") and "The user prefers tea over coffee" in found[0]
    assert "tags: drinks" in found[0]
    assert "Project Falcon ships in May" in found[1] and "tea" not in found[1]
    assert found[2] == "No memory matches the query."
    assert "Project Falcon" in found[3] and "tea" not in found[3]
    assert found[4].index("Project Falcon") < found[4].index("prefers tea")


def test_protocol_errors(tmp_path):
    lines = [
        (b"this is not json\n", None, -32700),
        (b'{"jsonrpc": "2.0", "id": 1, "method": "ping"\n', None, -32700),  # cut short
        (b'\xff\xfe{"jsonrpc":"2.0","id":1,"method":"ping"}\n', None, -32700),  # not UTF-8
        (b"[" * 5000 + b"\n", None, -32700),  # nested deeper than the parser recurses
        (b'{"jsonrpc":"2.0","id":NaN,"method":"ping"}\n', None, -32700),
        (b"[]\n", None, -32600),
        (b"42\n", None, -32600),
        (b'{"id": 3, "method": "ping"}\n', 3, -32600),  # no jsonrpc member
        (b'{"jsonrpc": "1.0", "id": 4, "method": "ping"}\n', 4, -32600),
        (b'{"jsonrpc": "2.0", "id": 5}\n', 5, -32600),
        (b'{"jsonrpc": "2.0", "id": {"x": 1}, "method": "ping"}\n', None, -32600),
        (b'{"jsonrpc": "2.0", "id": 6, "method": "resources/list"}\n', 6, -32601),
        (b'{"jsonrpc": "2.0", "id": "s", "method": "tools/list", "params": [1]}\n', "s", -32602),
        (b'{"jsonrpc": "2.0", "id": 7, "method": "initialize", "params": {}}\n', 7, -32602),
        (b'{"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "no_such_tool"}}\n', 8, -32602),
        (b'{"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": {}}\n', 9, -32602),
    ]
    silent = [
        b'{"jsonrpc": "2.0", "method": "no/such/notification"}\n',
        b'{"jsonrpc": "2.0", "id": 99, "result": {}}\n',  # a reply from the client
        b"\n",
    ]
    result, replies = run_mcp([line for line, _, _ in lines] + silent, tmp_path)
    assert result.returncode == 0, result.stderr
    assert [(reply["id"], reply["error"]["code"]) for reply in replies] == [(i, code) for _, i, code in lines]
    assert all(reply["error"]["message"] for reply in replies)


@pytest.mark.parametrize(
    "tool, arguments, message",
    [
        ("store_memory", {}, "Missing argument: content"),
        ("store_memory", {"content": 5}, "content must be a string"),
        ("store_memory", {"content": "   "}, "empty"),
        ("store_memory", {"content": "x", "tags": "a"}, "tags must be an array of strings"),
        ("store_memory", {"content": "x", "tags": ["a", 1]}, "tags must be an array of strings"),
        ("store_memory", {"content": "x", "colour": "red"}, "Unknown argument: colour"),
        ("search_memories", {"query": "x", "limit": 0}, "from 1 to 100"),
        ("search_memories", {"query": "x", "limit": 2.5}, "from 1 to 100"),
        ("search_memories", {"query": "x", "limit": True}, "from 1 to 100"),
        ("list_recent_memories", {"limit": "3"}, "from 1 to 100"),
    ],
)
def test_bad_tool_arguments_are_invalid_params(tmp_path, tool, arguments, message):
    _, replies = run_mcp([call(1, tool, **arguments), call(2, "list_recent_memories")], tmp_path)
    assert replies[0]["error"]["code"] == -32602
    assert message in replies[0]["error"]["message"]
    assert text_of(replies[1]) == "No memories are stored yet."


def test_oversized_message_is_refused_and_the_session_goes_on(tmp_path):
    huge = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":"' + b"x" * (17 * 1024 * 1024) + b'"}}\n'
    result, replies = run_mcp([huge, {"jsonrpc": "2.0", "id": 2, "method": "ping"}], tmp_path)
    assert [reply["id"] for reply in replies] == [None, 2]
    assert replies[0]["error"]["code"] == -32600


def test_data_folder_problems_end_the_program_with_a_message(tmp_path):
    result, replies = run_mcp([INITIALIZE])
    assert (result.returncode, replies) == (2, [])
    assert b"no data folder" in result.stderr
    blocker = tmp_path / "file"
    blocker.write_text("")
    result, replies = run_mcp([INITIALIZE], blocker / "data")
    assert (result.returncode, replies) == (1, [])
    assert b"Cannot open the memory store" in result.stderr


def test_replies_are_ascii_lines(tmp_path):
    content = "Zeilen\nUmbruch \u2028 und \U0001f600 \u00e9"
    run_mcp([call(1, "store_memory", content=content)], tmp_path)
    result, _ = run_mcp([call(1, "list_recent_memories")], tmp_path)
    assert result.stdout.isascii() and result.stdout.count(b"\n") == 1
    assert content in json.loads(result.stdout)["result"]["content"][0]["text"]
