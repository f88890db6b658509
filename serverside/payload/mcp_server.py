"""Quendra's MCP service: JSON-RPC 2.0 on standard input and output, one message a line.

A local agent starts it with the server app's copied command line (the data
folder in QUENDRA_STATE_DIR); over SSH the forced command of an enrolled key
starts it with --data FOLDER.  It serves one agent until its input closes.
Its tools keep memories in the data folder (app.memory_store).
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
import traceback
from dataclasses import dataclass
from typing import Any, Callable

from app import VERSION, json_input
from app.memory_store import DEFAULT_LIMIT, MAX_LIMIT, Memory, MemoryStore, StoreError

# Newest first: a client asking for another version is offered the newest.
PROTOCOL_VERSIONS = ("2025-06-18", "2025-03-26", "2024-11-05")
SERVER_NAME = "quendra"
# A longer line is refused instead of being held in memory.
MAX_MESSAGE_BYTES = 16 * 1024 * 1024

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603


class RpcError(Exception):
    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message


# --- tools ------------------------------------------------------------------------


@dataclass(frozen=True)
class Tool:
    name: str
    description: str
    input_schema: dict[str, Any]
    run: Callable[[MemoryStore, dict[str, Any]], str]

    def listing(self) -> dict[str, Any]:
        return {"name": self.name, "description": self.description, "inputSchema": self.input_schema}


_LIMIT = {
    "type": "integer",
    "minimum": 1,
    "maximum": MAX_LIMIT,
    "default": DEFAULT_LIMIT,
    "description": f"How many memories to return at most (1 to {MAX_LIMIT}, default {DEFAULT_LIMIT}).",
}


def _schema(properties: dict[str, Any], required: list[str]) -> dict[str, Any]:
    return {"type": "object", "properties": properties, "required": required, "additionalProperties": False}


def _describe(memories: list[Memory]) -> str:
    blocks = []
    for memory in memories:
        heading = f"Memory {memory.id}, stored {memory.created_at}"
        if memory.tags:
            heading += ", tags: " + ", ".join(memory.tags)
        blocks.append(f"{heading}\n{memory.content}")
    return "\n\n".join(blocks)


def _count(memories: list[Memory]) -> str:
    return "1 memory" if len(memories) == 1 else f"{len(memories)} memories"


def _store_memory(store: MemoryStore, arguments: dict[str, Any]) -> str:
    memory = store.add(arguments["content"], arguments.get("tags", []))
    return f"Stored memory {memory.id}."


def _search_memories(store: MemoryStore, arguments: dict[str, Any]) -> str:
    memories = store.search(arguments["query"], arguments.get("limit", DEFAULT_LIMIT))
    if not memories:
        return "No memory matches the query."
    return f"Found {_count(memories)}, newest first:\n\n" + _describe(memories)


def _list_recent_memories(store: MemoryStore, arguments: dict[str, Any]) -> str:
    memories = store.recent(arguments.get("limit", DEFAULT_LIMIT))
    if not memories:
        return "No memories are stored yet."
    return f"The most recent {_count(memories)}, newest first:\n\n" + _describe(memories)


TOOLS = {
    tool.name: tool
    for tool in (
        Tool(
            "store_memory",
            "Store a memory: a fact, decision, preference or note worth keeping for later sessions.",
            _schema(
                {
                    "content": {"type": "string", "description": "The text to remember."},
                    "tags": {
                        "type": "array",
                        "items": {"type": "string"},
                        "description": "Optional short labels that help to find the memory again.",
                    },
                },
                ["content"],
            ),
            _store_memory,
        ),
        Tool(
            "search_memories",
            "Find stored memories whose text or tags contain every word of the query (case does not matter), "
            "newest first.",
            _schema({"query": {"type": "string", "description": "The words to look for."}, "limit": _LIMIT}, ["query"]),
            _search_memories,
        ),
        Tool(
            "list_recent_memories",
            "List the most recently stored memories, newest first.",
            _schema({"limit": _LIMIT}, []),
            _list_recent_memories,
        ),
    )
}


def _checked_arguments(tool: Tool, arguments: Any) -> dict[str, Any]:
    """The arguments checked against the tool's schema, whole-number floats made integers."""
    if not isinstance(arguments, dict):
        raise RpcError(INVALID_PARAMS, "Tool arguments must be an object")
    schema = tool.input_schema
    for name in schema["required"]:
        if name not in arguments:
            raise RpcError(INVALID_PARAMS, f"Missing argument: {name}")
    checked = {}
    for name, value in arguments.items():
        spec = schema["properties"].get(name)
        if spec is None:
            raise RpcError(INVALID_PARAMS, f"Unknown argument: {name}")
        kind = spec["type"]
        if kind == "string" and not isinstance(value, str):
            raise RpcError(INVALID_PARAMS, f"Argument {name} must be a string")
        if kind == "array" and not (isinstance(value, list) and all(isinstance(item, str) for item in value)):
            raise RpcError(INVALID_PARAMS, f"Argument {name} must be an array of strings")
        if kind == "integer":
            if isinstance(value, float) and value.is_integer():
                value = int(value)
            if isinstance(value, bool) or not isinstance(value, int) or not spec["minimum"] <= value <= spec["maximum"]:
                raise RpcError(
                    INVALID_PARAMS, f"Argument {name} must be a whole number from {spec['minimum']} to {spec['maximum']}"
                )
        checked[name] = value
    return checked


# --- the protocol ---------------------------------------------------------------


class McpSession:
    """Answers the messages of one client; `handle` takes one line and gives
    the reply object, or None where JSON-RPC wants no reply."""

    def __init__(self, store: MemoryStore) -> None:
        self._store = store

    def handle(self, line: bytes) -> dict[str, Any] | None:
        try:
            message = json_input.loads(line.decode("utf-8"), parse_constant=_reject_constant)
        except ValueError:  # also UnicodeDecodeError and nesting too deep
            return _error(None, PARSE_ERROR, "Parse error")
        if not isinstance(message, dict):
            return _error(None, INVALID_REQUEST, "Invalid Request: a message must be a JSON object")
        if "method" not in message and ("result" in message or "error" in message):
            return None  # a reply to a request of ours; this server sends none
        has_id = "id" in message
        request_id = message.get("id")
        if has_id and not _valid_id(request_id):
            return _error(None, INVALID_REQUEST, "Invalid Request: bad id")
        if message.get("jsonrpc") != "2.0" or not isinstance(message.get("method"), str):
            return _error(request_id, INVALID_REQUEST, 'Invalid Request: needs "jsonrpc": "2.0" and a method')
        if not has_id:
            # Notifications (initialized, cancelled, ...) need no action and get no reply.
            return None
        try:
            return {"jsonrpc": "2.0", "id": request_id, "result": self._dispatch(message["method"], message)}
        except RpcError as error:
            return _error(request_id, error.code, error.message)
        except Exception as error:  # keep serving the session after a fault of ours
            traceback.print_exc(file=sys.stderr)
            return _error(request_id, INTERNAL_ERROR, f"Internal error: {error}")

    def _dispatch(self, method: str, message: dict[str, Any]) -> dict[str, Any]:
        params = message.get("params", {})
        if not isinstance(params, dict):
            raise RpcError(INVALID_PARAMS, "params must be an object")
        if method == "initialize":
            return self._initialize(params)
        if method == "ping":
            return {}
        if method == "tools/list":
            return {"tools": [tool.listing() for tool in TOOLS.values()]}
        if method == "tools/call":
            return self._call_tool(params)
        raise RpcError(METHOD_NOT_FOUND, f"Method not found: {method}")

    @staticmethod
    def _initialize(params: dict[str, Any]) -> dict[str, Any]:
        requested = params.get("protocolVersion")
        if not isinstance(requested, str):
            raise RpcError(INVALID_PARAMS, "initialize needs a protocolVersion string")
        return {
            "protocolVersion": requested if requested in PROTOCOL_VERSIONS else PROTOCOL_VERSIONS[0],
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": SERVER_NAME, "version": VERSION},
        }

    def _call_tool(self, params: dict[str, Any]) -> dict[str, Any]:
        name = params.get("name")
        if not isinstance(name, str):
            raise RpcError(INVALID_PARAMS, "tools/call needs a tool name")
        tool = TOOLS.get(name)
        if tool is None:
            raise RpcError(INVALID_PARAMS, f"Unknown tool: {name}")
        arguments = _checked_arguments(tool, params.get("arguments", {}))
        try:
            text, failed = tool.run(self._store, arguments), False
        except ValueError as error:
            raise RpcError(INVALID_PARAMS, str(error)) from None
        except StoreError as error:
            # The tool ran and failed: the agent sees why, in the result.
            text, failed = str(error), True
        return {"content": [{"type": "text", "text": text}], "isError": failed}


def _reject_constant(name: str) -> None:
    raise ValueError(f"{name} is not JSON")


def _valid_id(value: Any) -> bool:
    return value is None or isinstance(value, str) or (isinstance(value, (int, float)) and not isinstance(value, bool))


def _error(request_id: Any, code: int, message: str) -> dict[str, Any]:
    return {"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}}


# --- the program ------------------------------------------------------------------


def serve(store: MemoryStore, messages, replies) -> None:
    """Answers line after line from `messages` on `replies` (binary files) until the input ends."""
    session = McpSession(store)
    while True:
        line = messages.readline(MAX_MESSAGE_BYTES + 1)
        if not line:
            return
        if len(line) > MAX_MESSAGE_BYTES and not line.endswith(b"\n"):
            while line and not line.endswith(b"\n"):
                line = messages.readline(MAX_MESSAGE_BYTES)
            reply = _error(None, INVALID_REQUEST, "Invalid Request: the message is too large")
        elif not line.strip():
            continue
        else:
            reply = session.handle(line)
        if reply is not None:
            # ASCII only: no reply can carry a raw line break or invalid UTF-8.
            replies.write(json.dumps(reply, separators=(",", ":")).encode("ascii") + b"\n")
            replies.flush()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="mcp_server.py", description="Quendra's MCP service on standard input and output.")
    parser.add_argument("--data", metavar="FOLDER", help="the server's data folder (default: $QUENDRA_STATE_DIR)")
    arguments = parser.parse_args(argv)
    data = arguments.data or os.environ.get("QUENDRA_STATE_DIR")
    if not data:
        print("mcp_server.py: no data folder: pass --data FOLDER or set QUENDRA_STATE_DIR", file=sys.stderr)
        return 2

    # Only replies may reach the client: anything else printed goes to standard error.
    replies = os.fdopen(os.dup(sys.stdout.fileno()), "wb")
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    sys.stdout = sys.stderr

    try:
        store = MemoryStore(os.path.abspath(data))
    except StoreError as error:
        print(f"mcp_server.py: {error}", file=sys.stderr)
        return 1
    try:
        serve(store, sys.stdin.buffer, replies)
    except BrokenPipeError:
        # The client has gone away and nobody is left to answer; closing here
        # keeps the interpreter from trying to flush the lost reply again.
        with contextlib.suppress(OSError):
            replies.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
