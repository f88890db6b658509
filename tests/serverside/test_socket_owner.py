"""Reading the owner of a loopback connection's other end from the kernel's
socket tables: the line parser on hand-made lines, the look-up on real sockets."""

from __future__ import annotations

import os
import socket
import sys
from ipaddress import IPv6Address
from pathlib import Path

import pytest

from app.workspace.socket_owner import TableEntry, parse_line, peer_is_owner, peer_owners, socket_owners

# The tables print each 32-bit word of an address as it lies in memory.
pytestmark = pytest.mark.skipif(sys.byteorder != "little", reason="the sample lines come from a little-endian machine")

LOOPBACK = IPv6Address("::ffff:127.0.0.1")
IPV6_LOOPBACK = IPv6Address("::1")
# The columns after the addresses: st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
TAIL = "01 00000000:00000000 00:00000000 00000000  {uid}        0 {inode} 1 0000000000000000 20 4 30 10 -1"


def line(local: str, remote: str, uid: str = "1000", inode: str = "13") -> str:
    return f"   1: {local} {remote} " + TAIL.format(uid=uid, inode=inode)


@pytest.mark.parametrize(
    "text, expected",
    [
        (line("0100007F:A000", "0100007F:1F90"), TableEntry((LOOPBACK, 0xA000), (LOOPBACK, 0x1F90), 1000, 13)),
        (line("00000000000000000000000001000000:A000", "00000000000000000000000001000000:1F90", "0", "20"),
         TableEntry((IPV6_LOOPBACK, 0xA000), (IPV6_LOOPBACK, 0x1F90), 0, 20)),
        # A dual-stack IPv6 socket on 127.0.0.1 is the same end as an IPv4 one.
        (line("0000000000000000FFFF00000100007F:a000", "0000000000000000FFFF00000100007F:1f90"),
         TableEntry((LOOPBACK, 0xA000), (LOOPBACK, 0x1F90), 1000, 13)),
        (line("0100A8C0:0016", "6401A8C0:D431", "4294967295"),
         TableEntry((IPv6Address("::ffff:192.168.0.1"), 22), (IPv6Address("::ffff:192.168.1.100"), 0xD431),
                    4294967295, 13)),
        # A time-wait leftover still parses; it has no inode and so no owner.
        ("   2: 0100007F:A001 0100007F:1F90 06 00000000:00000000 03:000008EA 00000000     0        0 0 3 0",
         TableEntry((LOOPBACK, 0xA001), (LOOPBACK, 0x1F90), 0, 0)),
        ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", None),
        ("", None),
        ("   1: 0100007F:A000 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0", None),
        (line("100007F:A000", "0100007F:1F90"), None),
        (line("0100007G:A000", "0100007F:1F90"), None),
        (line("0100_07F:A000", "0100007F:1F90"), None),
        (line("0100007F", "0100007F:1F90"), None),
        (line("0100007F:A0:00", "0100007F:1F90"), None),
        (line("0100007F:", "0100007F:1F90"), None),
        (line("0100007F:1A000", "0100007F:1F90"), None),
        (line("0100007F:+A00", "0100007F:1F90"), None),
        (line("000000000000000000000000010000:A000", "0100007F:1F90"), None),
        (line("0100007F:A000", "0100007F:1F90", uid="-1"), None),
        (line("0100007F:A000", "0100007F:1F90", uid="4294967296"), None),
        (line("0100007F:A000", "0100007F:1F90", uid="\uff11\uff10"), None),
        (line("0100007F:A000", "0100007F:1F90", inode="1e3"), None),
    ],
    ids=["ipv4", "ipv6", "v4-mapped ipv6", "other network, largest uid", "time-wait", "heading", "empty",
         "too few columns", "short address", "not hex", "hex with underscore", "no port", "two colons",
         "empty port", "port too long", "signed port", "odd ipv6 length", "negative uid", "uid past 32 bits",
         "wide digits", "inode not decimal"],
)
def test_table_lines(text, expected):
    assert parse_line(text) == expected


def test_owners_are_those_of_the_exact_connecting_socket():
    client, server = (LOOPBACK, 0xA000), (LOOPBACK, 0x1F90)
    table = "\n".join([
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
        line("0100007F:1F90", "00000000:0000", "0", "11"),    # the listener
        line("0100007F:1F90", "0100007F:A000", "0", "12"),    # the server's own end
        line("0100007F:A000", "0100007F:1F90", "1000", "13"),  # the client's end
        line("0100007F:A000", "0100007F:1F91", "0", "14"),    # same port, another server
        line("0200007F:A000", "0100007F:1F90", "0", "15"),    # same port, another address
        line("0100007F:A000", "0100007F:1F90", "0", "0"),     # a leftover without an owner
        "garbage",
    ])
    assert socket_owners(table, client, server) == [1000]
    assert socket_owners(table, server, client) == [0]
    assert socket_owners(table, (LOOPBACK, 0xA002), server) == []
    assert socket_owners("", client, server) == []


@pytest.fixture
def listener():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listening:
        listening.bind(("127.0.0.1", 0))
        listening.listen()
        yield listening


def connect(listener, family):
    """A connection to the listener from a socket of the given family, and its accepted end."""
    client = socket.socket(family, socket.SOCK_STREAM)
    host = "127.0.0.1" if family == socket.AF_INET else "::ffff:127.0.0.1"
    try:
        client.connect((host, listener.getsockname()[1]))
    except OSError as error:
        client.close()
        pytest.skip(f"no dual-stack socket here: {error}")
    accepted, _ = listener.accept()
    return client, accepted


@pytest.mark.parametrize("family", [socket.AF_INET, socket.AF_INET6], ids=["ipv4", "dual-stack ipv6"])
def test_the_kernel_names_this_account_as_the_owner_of_a_real_connection(listener, family):
    if family == socket.AF_INET6 and not Path("/proc/net/tcp6").exists():
        pytest.skip("no IPv6 socket table")
    client, accepted = connect(listener, family)
    with client, accepted:
        assert peer_owners(accepted) == [os.geteuid()]
        assert peer_is_owner(accepted)
        assert not peer_is_owner(accepted, uid=os.geteuid() + 1)


def test_an_owner_that_cannot_be_found_is_no_owner(listener, tmp_path):
    empty = tmp_path / "tcp"
    empty.write_text("  sl  local_address rem_address   st\n")
    client, accepted = connect(listener, socket.AF_INET)
    with client, accepted:
        assert not peer_is_owner(accepted, tables=(str(empty), str(tmp_path / "missing")))
        # A closed socket lingers in the table without an owner.
        client.close()
        assert not peer_is_owner(accepted)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as unconnected:
        assert not peer_is_owner(unconnected)
