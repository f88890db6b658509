"""Running the trial in a process namespace of its own.

Inside a new PID namespace the trial's first process is the namespace's
init: whatever the trial starts, however detached, stays below it, the
uninstaller's search of the process table sees only the trial's programs
(never another run's apps), and when that first process dies, even by
SIGKILL, the kernel ends every process of the namespace. A private mount
namespace gives the namespace a /proc of its own, and a network namespace of
its own gives it a loopback of its own: the Workspace's fixed port 58090 and
the apps' sockets never meet another run's on the same machine.

Needs root (CAP_SYS_ADMIN); without it the trial runs in the machine's own
namespace and relies on its own clean-up.
"""

from __future__ import annotations

import ctypes
import fcntl
import os
import signal
import socket
import struct
import sys
import traceback
from typing import Callable

_CLONE_NEWNS = 0x00020000
_CLONE_NEWPID = 0x20000000
_CLONE_NEWNET = 0x40000000
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1
_MS_NOSUID = 2
_MS_NODEV = 4
_MS_NOEXEC = 8
_MS_REC = 16384
_MS_PRIVATE = 1 << 18
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36

_libc = ctypes.CDLL(None, use_errno=True)


def _fail(what: str) -> OSError:
    error = ctypes.get_errno()
    return OSError(error, f"{what}: {os.strerror(error)}")


def die_with_parent(signum: int = signal.SIGTERM) -> None:
    """The calling process gets `signum` when its parent ends."""
    parent = os.getppid()
    _libc.prctl(_PR_SET_PDEATHSIG, signum, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def adopt_orphans() -> None:
    """Processes that our descendants leave behind become our children
    instead of init's (the apps start each other detached)."""
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _bring_up_loopback() -> None:
    """A new network namespace starts with its loopback down."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack_from("16sH", fcntl.ioctl(probe, _SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(probe, _SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flags | _IFF_UP))


def run_isolated(main: Callable[[bool], int]) -> int:
    """Runs `main(isolated)` in a new PID, mount and network namespace when
    the system allows it, else here with isolated=False. Returns its status;
    termination signals sent to this process are passed on to it."""
    if _libc.unshare(_CLONE_NEWNS | _CLONE_NEWPID | _CLONE_NEWNET) != 0:
        adopt_orphans()
        return main(False)
    _bring_up_loopback()
    # Mounts made inside must not reach the machine's own namespace.
    if _libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None) != 0:
        raise _fail("cannot make the mount namespace private")
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            die_with_parent()
            if _libc.mount(b"proc", b"/proc", b"proc", _MS_NOSUID | _MS_NODEV | _MS_NOEXEC,
                           None) != 0:
                raise _fail("cannot mount /proc for the trial's namespace")
            status = main(True)
        except SystemExit as end:
            status = end.code if isinstance(end.code, int) else 1
        except BaseException:  # the child must never return into the caller
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status)

    def forward(signum: int, _frame: object) -> None:
        try:
            os.kill(child, signum)
        except ProcessLookupError:
            pass

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)
    while True:
        try:
            _, status = os.waitpid(child, 0)
            break
        except InterruptedError:
            continue
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)
