#!/usr/bin/python3
"""mcp_client.py [--store TEXT] [--tag TAG]... [--find QUERY] -- COMMAND [ARG...]

A small MCP client, as an AI agent is one: it starts COMMAND as its MCP
server (the command line an agent's configuration names), speaks JSON-RPC
2.0 to it over standard input and output, one message a line, and closes
its input when done. It initializes, lists the tools, then stores a memory
and/or searches the memories, and prints one JSON object:

    {"tools": [names], "stored": result text, "found": [memory texts]}

Exits 1 with the reason on standard error when the server fails, answers
with an error, or does not answer within 60 seconds.
"""

from __future__ import annotations

import argparse
import json
import os
import selectors
import subprocess
import sys
import time

ANSWER_LIMIT = 60.0


class McpError(RuntimeError):
    pass


class Session:
    def __init__(self, command: list[str]):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.next_id = 1
        self.buffer = b""
        self.errors = b""

    def notify(self, method: str, params: dict | None = None) -> None:
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self._send(message)

    def call(self, method: str, params: dict | None = None) -> dict:
        ident = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": ident, "method": method}
        if params is not None:
            message["params"] = params
        self._send(message)
        while True:
            reply = self._receive()
            if reply.get("id") != ident:
                continue  # a notification or a server request; an agent would handle it
            if "error" in reply:
                raise McpError(f"{method} failed: {json.dumps(reply['error'])}")
            return reply.get("result", {})

    def tool(self, name: str, arguments: dict) -> dict:
        result = self.call("tools/call", {"name": name, "arguments": arguments})
        if result.get("isError"):
            raise McpError(f"the tool {name} failed: {json.dumps(result)}")
        return result

    def close(self) -> int:
        self.process.stdin.close()
        try:
            status = self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise McpError("the MCP server did not end after its input closed")
        finally:
            self.process.stdout.close()
            self.process.stderr.close()
        return status

    def _send(self, message: dict) -> None:
        self.process.stdin.write(json.dumps(message).encode() + b"\n")
        self.process.stdin.flush()

    def _receive(self) -> dict:
        end = time.monotonic() + ANSWER_LIMIT
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            selector.register(self.process.stderr, selectors.EVENT_READ)
            while b"\n" not in self.buffer:
                remaining = end - time.monotonic()
                if remaining <= 0:
                    raise McpError(f"no answer from the MCP server within {ANSWER_LIMIT:.0f} s; "
                                   f"it said: {self.said()}")
                for key, _ in selector.select(remaining):
                    chunk = os.read(key.fileobj.fileno(), 65536)
                    if key.fileobj is self.process.stderr:
                        self.errors += chunk
                        continue
                    if not chunk:
                        raise McpError(f"the MCP server ended (status {self.process.wait()}): "
                                       f"{self.said()}")
                    self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def said(self) -> str:
        return self.errors.decode(errors="replace")


def texts(result: dict) -> list[str]:
    return [part.get("text", "") for part in result.get("content", [])
            if part.get("type") == "text"]


def run(command: list[str], store: str | None, tags: list[str], find: str | None) -> dict:
    session = Session(command)
    try:
        session.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "trial-agent", "version": "1.0"}})
        session.notify("notifications/initialized")
        tools = [tool["name"] for tool in session.call("tools/list").get("tools", [])]
        outcome: dict = {"tools": tools}
        if store is not None:
            arguments = {"content": store}
            if tags:
                arguments["tags"] = tags
            outcome["stored"] = "\n".join(texts(session.tool("store_memory", arguments)))
        if find is not None:
            found = session.tool("search_memories", {"query": find})
            outcome["found"] = texts(found)
            if "structuredContent" in found:
                outcome["structured"] = found["structuredContent"]
    finally:
        status = session.close()
    if status != 0:
        raise McpError(f"the MCP server exited with status {status}: {session.said()}")
    return outcome


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--store")
    parser.add_argument("--tag", action="append", default=[])
    parser.add_argument("--find")
    parser.add_argument("command", nargs="+")
    arguments = parser.parse_args(argv)
    try:
        print(json.dumps(run(arguments.command, arguments.store, arguments.tag, arguments.find)))
    except (McpError, OSError, ValueError) as error:
        print(f"mcp_client: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
