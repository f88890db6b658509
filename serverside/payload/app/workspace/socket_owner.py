"""Which account owns the other end of a loopback TCP connection.

Loopback is shared by every account of the machine, so a listener on
127.0.0.1 learns nothing from the peer's address. The kernel's socket tables
(/proc/net/tcp, and /proc/net/tcp6 for IPv6 sockets, including dual-stack ones
connected to a mapped IPv4 address) list each socket's two ends and the uid
that created it: the connecting socket is the one whose local end is our
peer and whose remote end is us.

The tables are read as outside input: a line that does not read exactly as
the kernel prints it is skipped, never guessed at, and a connection whose
owner cannot be found has no owner.
"""

from __future__ import annotations

import os
import re
import socket
import struct
from dataclasses import dataclass
from ipaddress import IPv6Address, ip_address

SOCKET_TABLES = ("/proc/net/tcp", "/proc/net/tcp6")

# An address in IPv6 form (IPv4 mapped into ::ffff:0:0/96) and a port.
Endpoint = tuple[IPv6Address, int]

_MAPPED_PREFIX = bytes(10) + b"\xff\xff"
_FIELD = re.compile(r"[^ \t]+")
_ADDRESS = re.compile(r"[0-9A-Fa-f]{8}|[0-9A-Fa-f]{32}")
_PORT = re.compile(r"[0-9A-Fa-f]{1,4}")
_DECIMAL = re.compile(r"[0-9]{1,20}")
_MAX_UID = 2**32 - 1


@dataclass(frozen=True)
class TableEntry:
    local: Endpoint
    remote: Endpoint
    uid: int
    # 0 for a socket no process holds any more (time-wait, orphaned).
    inode: int


def parse_line(line: str) -> TableEntry | None:
    """One line of a socket table, or None for a heading or a line that is
    not in the kernel's form."""
    # sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    fields = _FIELD.findall(line)
    if len(fields) < 10:
        return None
    local, remote = _endpoint(fields[1]), _endpoint(fields[2])
    uid, inode = _decimal(fields[7]), _decimal(fields[9])
    if local is None or remote is None or uid is None or inode is None or uid > _MAX_UID:
        return None
    return TableEntry(local, remote, uid, inode)


def socket_owners(table: str, local: Endpoint, remote: Endpoint) -> list[int]:
    """The owners of the sockets of `table` (a whole table's text) whose ends
    are `local` and `remote`; sockets without an inode have no owner."""
    owners = []
    for line in table.split("\n"):
        entry = parse_line(line)
        if entry is not None and entry.inode != 0 and entry.local == local and entry.remote == remote:
            owners.append(entry.uid)
    return owners


def endpoint_of(address: tuple) -> Endpoint:
    """The table form of an address as getsockname and getpeername give it."""
    host = ip_address(address[0].split("%", 1)[0])
    if host.version == 4:
        host = IPv6Address(_MAPPED_PREFIX + host.packed)
    return host, address[1]


def peer_owners(connection: socket.socket, tables: tuple[str, ...] = SOCKET_TABLES) -> list[int]:
    """The owners of the socket at the other end of an accepted connection;
    empty when it cannot be found."""
    try:
        ours = endpoint_of(connection.getsockname())
        theirs = endpoint_of(connection.getpeername())
    except (OSError, ValueError):
        return []
    for path in tables:
        try:
            with open(path, encoding="ascii", errors="replace") as table:
                text = table.read()
        except OSError:
            continue
        owners = socket_owners(text, theirs, ours)
        if owners:
            return owners
    return []


def peer_is_owner(connection: socket.socket, uid: int | None = None,
                  tables: tuple[str, ...] = SOCKET_TABLES) -> bool:
    """Whether the other end of `connection` belongs to `uid` (by default
    this process's effective user). An owner that cannot be found is not."""
    owners = peer_owners(connection, tables)
    expected = os.geteuid() if uid is None else uid
    return bool(owners) and all(owner == expected for owner in owners)


def _endpoint(text: str) -> Endpoint | None:
    address, colon, port = text.partition(":")
    if not colon or not _ADDRESS.fullmatch(address) or not _PORT.fullmatch(port):
        return None
    # Each 32-bit word is printed as the number it makes in this machine's
    # byte order; packed back the same way it gives the address's bytes.
    packed = b"".join(struct.pack("=I", int(address[i:i + 8], 16)) for i in range(0, len(address), 8))
    if len(packed) == 4:
        packed = _MAPPED_PREFIX + packed
    return IPv6Address(packed), int(port, 16)


def _decimal(text: str) -> int | None:
    return int(text) if _DECIMAL.fullmatch(text) else None
