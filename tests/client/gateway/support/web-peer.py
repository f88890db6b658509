#!/usr/bin/python3
"""A scripted `quendra-web` peer for the gateway's tests.

Runs as the forced command of the test sshd's key: reads the one request
line from standard input and answers by the request's path, so that a test
can ask for a page, an echo of what arrived, or a broken reply. Each request
line is appended to the log file named by the first argument.
"""
import base64
import json
import os
import sys
import time


def answer(status, body, headers=None):
    reply = {"status": status, "body": base64.b64encode(body).decode()}
    if headers is not None:
        reply["headers"] = headers
    return json.dumps(reply)


def main():
    if os.environ.get("SSH_ORIGINAL_COMMAND") != "quendra-web":
        print("only quendra-web is served here", file=sys.stderr)
        return 1
    line = sys.stdin.readline()
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        log.write(line)
    request = json.loads(line)
    path = request["path"]

    if path == "/graph":
        out = answer(200, b"<!doctype html><title>Graph</title>",
                     {"Content-Type": "text/html; charset=utf-8", "X-Workspace": "graph"})
    elif path.startswith("/echo"):
        out = answer(201, line.encode(), {"Content-Type": "application/json"})
    elif path.startswith("/big/"):
        out = answer(200, b"b" * int(path[len("/big/"):]))
    elif path == "/slow":
        time.sleep(120)
        out = answer(200, b"late")
    elif path == "/reply/no-headers":
        out = answer(204, b"")
    elif path == "/reply/status-199":
        out = answer(199, b"x")
    elif path == "/reply/status-600":
        out = answer(600, b"x")
    elif path == "/reply/status-string":
        out = json.dumps({"status": "200", "body": ""})
    elif path == "/reply/base64-newline":
        out = json.dumps({"status": 200, "body": "aGVs\nbG8="})
    elif path == "/reply/header-lf":
        out = answer(200, b"x", {"X-Bad": "a\nSet-Cookie: stolen=1"})
    elif path == "/reply/huge":
        # More than the client reads back (64 MiB), and valid base64.
        out = json.dumps({"status": 200, "body": "A" * 70_000_000})
    elif path == "/reply/not-json":
        out = "<html>"
    elif path == "/reply/exit-3":
        sys.stdout.write(answer(200, b"x"))
        return 3
    else:
        out = answer(404, b"no such page", {"Content-Type": "text/plain"})
    sys.stdout.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
