#!/usr/bin/python3
"""service_peer.py MODE LOG

A scripted SSH service for the client programs' tests, run as the forced
command of a test key. Every connection appends one JSON line to LOG:
{"command": SSH_ORIGINAL_COMMAND or null, "input": what came on standard
input}. Modes:
  confirm   {"ok":true} on standard output
  decline   "not today" on standard error, {"ok":false} on standard output
  ramble    the same with 400 lines and "the end" on standard error
  hang      logs at once, then waits a minute without answering
  exit-N    exits with status N
"""
import json
import os
import sys
import time


def log(path, received):
    entry = {"command": os.environ.get("SSH_ORIGINAL_COMMAND"), "input": received}
    with open(path, "a", encoding="utf-8") as file:
        file.write(json.dumps(entry) + "\n")


def main():
    mode, log_path = sys.argv[1], sys.argv[2]
    if mode == "hang":
        log(log_path, None)
        time.sleep(60)
        return 0
    received = sys.stdin.read()
    log(log_path, received)
    if mode == "confirm":
        sys.stdout.write('{"ok":true}\n')
    elif mode == "decline":
        sys.stderr.write("not today\n")
        sys.stdout.write('{"ok":false}\n')
    elif mode == "ramble":
        sys.stderr.write("".join(f"line {n} of the reason\n" for n in range(400)) + "the end")
        sys.stdout.write('{"ok":false}\n')
    elif mode.startswith("exit-"):
        return int(mode[len("exit-"):])
    else:
        sys.stderr.write(f"unknown mode {mode}\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
