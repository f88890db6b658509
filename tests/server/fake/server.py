"""A stand-in for the server script that the tests drive step by step.

`run` records how it was started in <data>/launch.json and then carries out
the commands that the test appends to <data>/commands, one JSON object a
line:

  {"write": "stdout"|"stderr", "text": "...", "hex": "...", "repeat": n}
  {"sleep": seconds}
  {"touch": "name"}                 create an empty file in the data folder
  {"await": "name"}                 wait until that file exists in the data folder
  {"exit": status}
  {"signal": number}                end by that signal
  {"on_term": [commands...]}        what SIGTERM does (default: exit 0)

`backup` records its start in <data>/backup-launch.json and behaves as the
variable FAKE_BACKUP says: ok, warn, fail, big, invalid, signal, wait.
"""

import json
import os
import signal
import sys
import time


def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


def launch_record():
    # The listing's own descriptor is closed again by the time it returns.
    fds = sorted(fd for fd in (int(name) for name in os.listdir("/proc/self/fd")) if is_open(fd))
    with open("/proc/self/cmdline", "rb") as f:
        argv = [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0")[:-1]]
    # The exec-time environment, before Python itself adjusts anything.
    with open("/proc/self/environ", "rb") as f:
        env = {}
        for entry in f.read().split(b"\0"):
            if entry:
                name, _, value = entry.partition(b"=")
                env[name.decode("utf-8", "surrogateescape")] = value.decode("utf-8", "surrogateescape")
    status = {}
    with open("/proc/self/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("SigBlk", "SigIgn"):
                status[name] = int(value.strip(), 16)

    def link(fd):
        try:
            return os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            return None

    return {
        "pid": os.getpid(),
        "argv": argv,
        "cwd": os.getcwd(),
        "env": env,
        "stdin": link(0),
        "stdout": link(1),
        "fds": fds,
        "sigblk": status.get("SigBlk"),
        "sigign": status.get("SigIgn"),
    }


def write_json(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        json.dump(value, f)
    os.rename(temporary, path)


def write_all(fd, data):
    while data:
        written = os.write(fd, data)
        data = data[written:]


def option(args, name):
    return args[args.index(name) + 1]


class Runner:
    def __init__(self, data):
        self.data = data
        self.on_term = [{"exit": 0}]

    def run(self, command):
        if "write" in command:
            fd = 1 if command["write"] == "stdout" else 2
            data = bytes.fromhex(command["hex"]) if "hex" in command else command["text"].encode()
            write_all(fd, data * command.get("repeat", 1))
        elif "sleep" in command:
            time.sleep(command["sleep"])
        elif "touch" in command:
            open(os.path.join(self.data, command["touch"]), "w").close()
        elif "await" in command:
            while not os.path.exists(os.path.join(self.data, command["await"])):
                time.sleep(0.01)
        elif "exit" in command:
            os._exit(command["exit"])
        elif "signal" in command:
            if command["signal"] not in (signal.SIGKILL, signal.SIGSTOP):
                signal.signal(command["signal"], signal.SIG_DFL)
            os.kill(os.getpid(), command["signal"])
            time.sleep(10)
        elif "on_term" in command:
            self.on_term = command["on_term"]

    def terminated(self, signum, frame):
        for command in self.on_term:
            self.run(command)

    def serve(self):
        path = os.path.join(self.data, "commands")
        offset = 0
        pending = b""
        while True:
            try:
                with open(path, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except FileNotFoundError:
                chunk = b""
            offset += len(chunk)
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.run(json.loads(line))
            time.sleep(0.02)


def backup(args):
    data = option(args, "--data")
    destination = option(args, "--destination")
    os.makedirs(data, exist_ok=True)
    write_json(os.path.join(data, "backup-launch.json"), launch_record())
    mode = os.environ.get("FAKE_BACKUP", "ok")
    if mode in ("ok", "warn"):
        if mode == "warn":
            write_all(2, b"warning: the vault watcher was busy\n")
        with open(destination, "wb") as f:
            f.write(b"archive")
        return 0
    if mode == "fail":
        write_all(2, b"Disk full\n")
        return 3
    if mode == "big":
        write_all(2, b"e" * 600_000)
        return 2
    if mode == "invalid":
        write_all(2, b"\xff\xfe broken")
        return 1
    if mode == "signal":
        write_all(2, b"partial")
        os.kill(os.getpid(), signal.SIGKILL)
    if mode == "wait":
        release = os.path.join(data, "release")
        while not os.path.exists(release):
            time.sleep(0.02)
        return 0
    return 9


def main():
    args = sys.argv[1:]
    if args and args[0] == "backup":
        return backup(args)
    data = option(args, "--data")
    os.makedirs(data, exist_ok=True)
    # Recorded before anything else opens a descriptor.
    record = launch_record()
    runner = Runner(data)
    signal.signal(signal.SIGTERM, runner.terminated)
    write_json(os.path.join(data, "launch.json"), record)
    runner.serve()


if __name__ == "__main__":
    sys.exit(main())
