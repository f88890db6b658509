"""A private OpenSSH server for tests.

Every test that crosses SSH logs in to an sshd of its own: OpenSSH's
/usr/sbin/sshd on 127.0.0.1 at a free port, with an Ed25519 host key made for
it and an authorized_keys file inside a throw-away home folder.  It accepts
nothing but public keys of the account that runs it, so the forced command on
a key line decides what a connection runs.  Nothing reads or writes the real
account's ~/.ssh.

Three ways in: `SshServer` as a context manager, the pytest fixtures of
sshd_fixture.py, and the wrapper program tests/support/with-sshd, which runs
one command with a server of its own and hands its facts over in environment
variables (see README.md beside this file).  As a command line,
`sshd_server.py authorize` adds a key line to a server's authorized_keys.
"""

from __future__ import annotations

import argparse
import contextlib
import ctypes
import fcntl
import functools
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Sequence

SSHD = "/usr/sbin/sshd"
SSH = "/usr/bin/ssh"
SSH_KEYGEN = "/usr/bin/ssh-keygen"
HOST = "127.0.0.1"

# sshd running as root checks for this folder before it accepts anything.
_PRIVSEP_DIRECTORY = "/run/sshd"
_PORT_ATTEMPTS = 25
# Generous: under ctest -j8 with the sanitizer build a start can be slow.
_READY_TIMEOUT = 120.0
_STOP_TIMEOUT = 10.0
_PR_SET_PDEATHSIG = 1
# A folder younger than this may still be taking its lock.
_ABANDONED_AGE = 60.0
_FOLDER_PREFIX = "quendra-sshd-"
_OWNER_LOCK = "owner.lock"


class SshServerError(RuntimeError):
    """The test server could not be started."""


def login_name() -> str:
    """The account sshd lets in: the one running it, from the password database."""
    return pwd.getpwuid(os.getuid()).pw_name


# --- key lines ---------------------------------------------------------------


def authorized_keys_line(
    public_key: str,
    command: str | None = None,
    options: Sequence[str] = ("restrict",),
    comment: str | None = None,
) -> str:
    """One authorized_keys line, ended by a line feed.

    `public_key` is a public key line ("ssh-ed25519 AAAA... [comment]");
    `command`, when given, becomes the forced command (sshd runs it through
    the account's shell, so quote its words with shlex).  The key's own comment
    is kept unless `comment` replaces it.
    """
    fields = public_key.split()
    if len(fields) < 2:
        raise ValueError(f"not a public key line: {public_key!r}")
    all_options = list(options)
    if command is not None:
        # sshd only unescapes \" inside the quotes: a line break cannot be
        # written at all, and a trailing backslash would escape the closing quote.
        if "\n" in command or "\r" in command or command.endswith("\\"):
            raise ValueError(f"cannot write this forced command: {command!r}")
        all_options.append('command="' + command.replace('"', '\\"') + '"')
    if comment is None:
        comment = " ".join(fields[2:])
    parts = [",".join(all_options)] if all_options else []
    parts += fields[:2]
    if comment:
        parts.append(comment)
    return " ".join(parts) + "\n"


def append_line(path: str | os.PathLike, line: str) -> None:
    """Appends with one write so that concurrent writers never interleave."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


# --- client side -------------------------------------------------------------


@dataclass(frozen=True)
class ClientKey:
    private_key: Path
    public_key: str  # "ssh-ed25519 AAAA... comment"


def make_client_key(folder: str | os.PathLike, name: str = "id_ed25519", comment: str = "quendra-test") -> ClientKey:
    """Generates an unencrypted Ed25519 key pair in `folder` (created 0700)."""
    folder = Path(folder)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    private_key = folder / name
    _run_keygen(private_key, comment)
    return ClientKey(private_key, private_key.with_name(name + ".pub").read_text().strip())


def ssh_client_arguments(
    port: int, user: str, identity: str | os.PathLike, known_hosts: str | os.PathLike, host: str = HOST
) -> list[str]:
    """The client programs' ssh argument list (everything after /usr/bin/ssh).

    It reads no configuration, offers only `identity`, never prompts and trusts
    only the host keys in `known_hosts`.
    """
    # ssh expands % tokens in both paths; the quotes keep spaces in one value.
    quoted = str(known_hosts).replace("%", "%%").replace("\\", "\\\\").replace('"', '\\"')
    arguments = ["-T", "-F", "/dev/null", "-p", str(port), "-i", str(identity).replace("%", "%%")]
    for option in (
        "IdentityAgent=none",
        "IdentitiesOnly=yes",
        "BatchMode=yes",
        "StrictHostKeyChecking=yes",
        f'UserKnownHostsFile="{quoted}"',
        "GlobalKnownHostsFile=/dev/null",
        "UpdateHostKeys=no",
        "ControlMaster=no",
        "ControlPath=none",
        "ConnectTimeout=10",
        "ServerAliveInterval=30",
        "ServerAliveCountMax=3",
    ):
        arguments += ["-o", option]
    arguments.append(f"{user}@{host}")
    return arguments


# --- the server ----------------------------------------------------------------


class SshServer:
    """A private sshd; `start()` brings it up, `stop()` ends it and removes its folder.

    Its folder (`directory`, mode 0700) holds the configuration, the host key,
    `known_hosts`, the pid file, the log `sshd.log` and the test home folder
    `home` with `.ssh/authorized_keys`.
    """

    def __init__(self, parent: str | os.PathLike | None = None) -> None:
        self.host = HOST
        self.user = login_name()
        self.port: int | None = None
        self.host_key = ""  # "ssh-ed25519 AAAA...", no comment
        self._parent = parent
        self._process: subprocess.Popen | None = None
        self._owner_lock: int | None = None
        self.directory: Path | None = None

    # Paths inside the server's folder.
    @property
    def home(self) -> Path:
        return self._path("home")

    @property
    def authorized_keys(self) -> Path:
        return self._path("home/.ssh/authorized_keys")

    @property
    def host_key_file(self) -> Path:
        return self._path("ssh_host_ed25519_key.pub")

    @property
    def known_hosts(self) -> Path:
        return self._path("known_hosts")

    @property
    def log(self) -> Path:
        return self._path("sshd.log")

    @property
    def session_home(self) -> Path:
        """HOME of every session: empty, so the shell reads no start-up files."""
        return self._path("session-home")

    @property
    def pid(self) -> int | None:
        return self._process.pid if self._process else None

    def _path(self, name: str) -> Path:
        if self.directory is None:
            raise SshServerError("the SSH test server is not started")
        return self.directory / name

    def __enter__(self) -> "SshServer":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def start(self) -> "SshServer":
        if self.directory is not None:
            raise SshServerError("the SSH test server is already started")
        parent = Path(self._parent or tempfile.gettempdir())
        _remove_abandoned_folders(parent)
        self.directory = Path(tempfile.mkdtemp(prefix=_FOLDER_PREFIX, dir=parent))
        try:
            self._owner_lock = _hold_lock(self.directory / _OWNER_LOCK)
            self._prepare_folder()
            self._launch()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        process, self._process = self._process, None
        if process is not None:
            _end_process_tree(process)
        directory, self.directory = self.directory, None
        if directory is not None:
            _remove_tree(directory)
        lock, self._owner_lock = self._owner_lock, None
        if lock is not None:
            os.close(lock)
        self.port = None

    def environment(self) -> dict[str, str]:
        """The facts a test needs, as the wrapper exports them."""
        return {
            "QUENDRA_TEST_SSH_HOST": self.host,
            "QUENDRA_TEST_SSH_PORT": str(self.port),
            "QUENDRA_TEST_SSH_USER": self.user,
            "QUENDRA_TEST_SSH_HOST_KEY": self.host_key,
            "QUENDRA_TEST_SSH_HOST_KEY_FILE": str(self.host_key_file),
            "QUENDRA_TEST_SSH_KNOWN_HOSTS": str(self.known_hosts),
            "QUENDRA_TEST_SSH_HOME": str(self.home),
            "QUENDRA_TEST_SSH_AUTHORIZED_KEYS": str(self.authorized_keys),
            "QUENDRA_TEST_SSH_DIR": str(self.directory),
            "QUENDRA_TEST_SSH_LOG": str(self.log),
        }

    def authorize(
        self,
        public_key: str,
        command: str | None = None,
        options: Sequence[str] = ("restrict",),
        comment: str | None = None,
    ) -> str:
        """Adds a key line (see `authorized_keys_line`) and returns it."""
        line = authorized_keys_line(public_key, command, options, comment)
        append_line(self.authorized_keys, line)
        return line

    def client_arguments(self, key: ClientKey) -> list[str]:
        """The client's ssh argument list for logging in here with `key`."""
        return ssh_client_arguments(self.port, self.user, key.private_key, self.known_hosts, self.host)

    def known_hosts_text(self) -> str:
        # The bracketed form is what ssh looks up for a port other than 22.
        return f"[{self.host}]:{self.port} {self.host_key}\n{self.host} {self.host_key}\n"

    # --- start-up ---------------------------------------------------------

    def _prepare_folder(self) -> None:
        directory = self.directory
        host_key = directory / "ssh_host_ed25519_key"
        _run_keygen(host_key, "")
        self.host_key = " ".join(host_key.with_name(host_key.name + ".pub").read_text().split()[:2])
        ssh_folder = directory / "home" / ".ssh"
        ssh_folder.mkdir(mode=0o700, parents=True)
        os.chmod(directory / "home", 0o700)
        append_line(ssh_folder / "authorized_keys", "")
        (directory / "session-home").mkdir(mode=0o700)
        if os.geteuid() == 0:
            os.makedirs(_PRIVSEP_DIRECTORY, mode=0o755, exist_ok=True)

    def _launch(self) -> None:
        for _ in range(_PORT_ATTEMPTS):
            self.port = _free_port()
            self._write_config()
            if self._start_sshd():
                self.known_hosts.write_text(self.known_hosts_text())
                return
        raise SshServerError(f"no free port for sshd after {_PORT_ATTEMPTS} attempts")

    def _write_config(self) -> None:
        d = self.directory
        lines = [
            f"ListenAddress {self.host}:{self.port}",
            "AddressFamily inet",
            f"HostKey {_config_value(d / 'ssh_host_ed25519_key')}",
            f"PidFile {_config_value(d / 'sshd.pid')}",
            f"AuthorizedKeysFile {_config_value(str(self.authorized_keys).replace('%', '%%'))}",
            f"AllowUsers {self.user}",
            # Test folders live under /tmp, which StrictModes would refuse.
            "StrictModes no",
            # The default (10:30:100) drops connections when many tests log in at once.
            "MaxStartups 100:30:200",
            "MaxSessions 100",
            "AuthenticationMethods publickey",
            "PubkeyAuthentication yes",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "HostbasedAuthentication no",
            "GSSAPIAuthentication no",
            # PAM needs root and a login session; key checks need neither.
            "UsePAM no",
            "PermitRootLogin prohibit-password",
            # Both would read files in the real account's home folder.
            "PermitUserRC no",
            "PermitUserEnvironment no",
            # sshd runs every forced command through the account's shell, and
            # bash then reads $HOME/.bashrc: the machine's dotfiles (a version
            # manager's set-up that takes a lock, a line that prints) must not
            # decide whether a test passes. SetEnv comes after sshd's own HOME,
            # so sessions get an empty folder of this server's instead. It is
            # not the test home either: handlers take paths from their command.
            f"SetEnv {_config_value('HOME=' + str(d / 'session-home'))}",
            "PrintMotd no",
            "PrintLastLog no",
            "UseDNS no",
            "X11Forwarding no",
            "AllowAgentForwarding no",
            "AllowTcpForwarding no",
            "LoginGraceTime 60",
            "LogLevel VERBOSE",
        ]
        if _sshd_version() >= (9, 8):
            # Tests that are refused on purpose must not lock the others out.
            lines.append("PerSourcePenalties no")
        (d / "sshd_config").write_text("\n".join(lines) + "\n")

    def _start_sshd(self) -> bool:
        """Starts sshd on `self.port`; False when that port turned out to be taken."""
        d = self.directory
        pid_file = d / "sshd.pid"
        with contextlib.suppress(FileNotFoundError):
            pid_file.unlink()
        log_start = self.log.stat().st_size if self.log.exists() else 0
        with open(self.log, "ab") as log:
            # -D keeps sshd in the foreground as our child; it still writes the
            # pid file, and only once its socket listens.
            process = subprocess.Popen(
                [SSHD, "-D", "-f", str(d / "sshd_config"), "-E", str(self.log)],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=log,
                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"},
                start_new_session=True,
                preexec_fn=_die_with_parent(),
            )
        deadline = time.monotonic() + _READY_TIMEOUT
        while True:
            status = process.poll()
            if status is not None:
                text = _read_from(self.log, log_start)
                if "Address already in use" in text:
                    return False
                raise SshServerError(f"sshd exited with status {status}: {text.strip()}")
            with contextlib.suppress(FileNotFoundError, ValueError):
                if int(pid_file.read_text()) == process.pid:
                    self._process = process
                    return True
            if time.monotonic() > deadline:
                _end_process_tree(process)
                raise SshServerError(
                    f"sshd did not start within {_READY_TIMEOUT:.0f} s: {_read_from(self.log, log_start).strip()}"
                )
            time.sleep(0.005)


def _config_value(value: str | os.PathLike) -> str:
    # sshd_config reads a double-quoted argument as one, spaces included.
    text = str(value)
    if "\n" in text:
        raise SshServerError(f"a path with a line break cannot go into sshd_config: {text!r}")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _run_keygen(path: Path, comment: str) -> None:
    result = subprocess.run(
        [SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", str(path)],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    if result.returncode != 0:
        raise SshServerError(f"ssh-keygen failed: {result.stderr.strip()}")


@functools.cache
def _sshd_version() -> tuple[int, int]:
    # Before 9.8 sshd has no -V, but its usage text starts with the version too.
    result = subprocess.run([SSHD, "-V"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    match = re.search(r"OpenSSH_(\d+)\.(\d+)", result.stderr + result.stdout)
    return (int(match[1]), int(match[2])) if match else (0, 0)


def _free_port() -> int:
    # Another process may take the port before sshd binds it; the caller retries.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def _read_from(path: Path, offset: int) -> str:
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def _die_with_parent():
    """sshd gets SIGTERM when whoever started it dies, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)
    parent = os.getpid()

    def set_parent_death_signal() -> None:
        libc.prctl(ctypes.c_int(_PR_SET_PDEATHSIG), ctypes.c_ulong(signal.SIGTERM), ctypes.c_ulong(0),
                   ctypes.c_ulong(0), ctypes.c_ulong(0))
        if os.getppid() != parent:
            os._exit(1)

    return set_parent_death_signal


def _descendants(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; fields follow the last ')'.
        ppid = int(stat[stat.rindex(b")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def _end_process_tree(process: subprocess.Popen) -> None:
    """Ends sshd and every process it started (open connections included).

    Connection processes run in sessions of their own, so a process group
    signal would miss them; process descriptors keep a reused pid safe.
    """
    pidfds = []
    for pid in _descendants(process.pid):
        with contextlib.suppress(OSError):
            pidfds.append(os.pidfd_open(pid))
    try:
        with contextlib.suppress(ProcessLookupError):
            process.terminate()
        for fd in pidfds:
            with contextlib.suppress(ProcessLookupError):
                signal.pidfd_send_signal(fd, signal.SIGTERM)
        try:
            process.wait(timeout=_STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        alive = _wait_for_exit(pidfds, time.monotonic() + _STOP_TIMEOUT)
        for fd in alive:
            with contextlib.suppress(ProcessLookupError):
                signal.pidfd_send_signal(fd, signal.SIGKILL)
        _wait_for_exit(alive, time.monotonic() + _STOP_TIMEOUT)
    finally:
        for fd in pidfds:
            os.close(fd)


def _wait_for_exit(pidfds: Iterable[int], deadline: float) -> list[int]:
    """Waits until the processes have ended; returns the descriptors of those still alive."""
    alive = list(pidfds)
    while alive:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        ended, _, _ = select.select(alive, [], [], remaining)
        alive = [fd for fd in alive if fd not in ended]
    return alive


def _hold_lock(path: Path) -> int:
    """Locks `path` for as long as this process lives or until the descriptor closes."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def _remove_abandoned_folders(parent: Path) -> None:
    """Removes the folders of servers whose owner was killed outright (a test
    time-out sends SIGKILL): their lock is free.  Their sshd ended with them."""
    try:
        entries = list(os.scandir(parent))
    except OSError:
        return
    for entry in entries:
        if not entry.name.startswith(_FOLDER_PREFIX):
            continue
        try:
            if not entry.is_dir(follow_symlinks=False) or time.time() - entry.stat().st_mtime < _ABANDONED_AGE:
                continue
            fd = os.open(os.path.join(entry.path, _OWNER_LOCK), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            _remove_tree(Path(entry.path))
        except OSError:
            pass  # its owner is alive
        finally:
            os.close(fd)


def _remove_tree(directory: Path) -> None:
    def make_writable_and_retry(function, path, _exc_info):
        # A test may have left a folder without write permission (non-root runs).
        with contextlib.suppress(OSError):
            os.chmod(os.path.dirname(path), 0o700)
            function(path)

    shutil.rmtree(directory, onerror=make_writable_and_retry)


# --- the wrapper: one command with a server of its own -------------------------

_FORWARDED_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
WRAPPER_FAILURE = 125


def run_with_server(command: list[str]) -> int:
    """Runs `command` with a private server's facts in its environment.

    Returns the command's exit status; when a signal ended the command, the
    same signal ends this process after the clean-up.  Termination signals
    sent to this process go to the command, and the server is stopped and
    its folder removed whatever happens to the command.
    """
    if command[:1] == ["--"]:
        command = command[1:]
    if not command:
        print("usage: with-sshd COMMAND [ARGUMENT...]", file=sys.stderr)
        return WRAPPER_FAILURE
    child: subprocess.Popen | None = None
    early_signals: list[int] = []

    def forward(signum: int, _frame: object) -> None:
        if child is None:
            early_signals.append(signum)
        else:
            child.send_signal(signum)  # does nothing once the command has been waited for

    for signum in _FORWARDED_SIGNALS:
        signal.signal(signum, forward)

    server = SshServer()
    ending_signal = 0
    try:
        try:
            server.start()
        except (SshServerError, OSError) as error:
            print(f"with-sshd: cannot start the SSH test server: {error}", file=sys.stderr)
            return WRAPPER_FAILURE
        if early_signals:
            ending_signal = early_signals[0]
        else:
            try:
                child = subprocess.Popen(command, env={**os.environ, **server.environment()})
            except OSError as error:
                print(f"with-sshd: cannot run {command[0]}: {error.strerror}", file=sys.stderr)
                return 127 if isinstance(error, FileNotFoundError) else 126
            for signum in early_signals:
                child.send_signal(signum)
            status = child.wait()
            if status >= 0:
                return status
            ending_signal = -status
    finally:
        server.stop()
    signal.signal(ending_signal, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [ending_signal])
    os.kill(os.getpid(), ending_signal)
    return 128 + ending_signal  # a signal whose default action does not end a process


# --- command line ----------------------------------------------------------------


def _authorize_main(arguments: argparse.Namespace) -> int:
    path = arguments.file or os.environ.get("QUENDRA_TEST_SSH_AUTHORIZED_KEYS")
    if not path:
        print("authorize: give --file or set QUENDRA_TEST_SSH_AUTHORIZED_KEYS", file=sys.stderr)
        return 2
    key = arguments.key
    if os.path.isfile(key):
        key = Path(key).read_text()
    options = [o for o in arguments.options.split(",") if o]
    try:
        append_line(path, authorized_keys_line(key, arguments.command, options, arguments.comment))
    except (ValueError, OSError) as error:
        print(f"authorize: {error}", file=sys.stderr)
        return 1
    return 0


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="sshd_server.py", description="Tools for the SSH test server.")
    commands = parser.add_subparsers(dest="what", required=True)
    authorize = commands.add_parser("authorize", help="add a key line to authorized_keys")
    authorize.add_argument("key", help="a public key file, or the public key line itself")
    authorize.add_argument("--command", help="forced command (run through the account's shell)")
    authorize.add_argument("--options", default="restrict", help="comma-separated key options (default: restrict)")
    authorize.add_argument("--comment", help="comment that replaces the key's own")
    authorize.add_argument("--file", help="authorized_keys file (default: $QUENDRA_TEST_SSH_AUTHORIZED_KEYS)")
    run = commands.add_parser("run", help="run a command with a private server (what with-sshd does)")
    run.add_argument("command", nargs=argparse.REMAINDER)
    arguments = parser.parse_args(argv)
    if arguments.what == "authorize":
        return _authorize_main(arguments)
    return run_with_server(arguments.command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
