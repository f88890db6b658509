"""Checks of every value that reaches a record, a connection file or an
authorized_keys line from outside: the command line of the client-access
commands and the enrollment request of a client.

The rules for host, user, port and label are the ones the client applies to
the connection file, so a download the server writes is one the client
accepts.  Each check returns the value to use or raises InputError with a
message for the person who typed it.
"""

from __future__ import annotations

import base64
import binascii
import re
import unicodedata

MAX_LABEL_CHARACTERS = 100

_HOST = re.compile(r"[A-Za-z0-9][A-Za-z0-9.:-]{0,252}")
_USER = re.compile(r"[A-Za-z_][A-Za-z0-9_.-]{0,63}")
_PORT = re.compile(r"[0-9]{1,5}")
_UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")

ED25519 = "ssh-ed25519"
# The SSH wire form of an Ed25519 public key: the length-prefixed type name,
# then the length-prefixed 32-byte key.
_ED25519_PREFIX = b"\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x20"
_ED25519_BLOB_SIZE = len(_ED25519_PREFIX) + 32

_ZWJ = "\u200d"
_ZWNJ = "\u200c"


class InputError(ValueError):
    """A value from outside that cannot be used; the message says why."""


def _is_text(value: str) -> bool:
    # Arguments that are not UTF-8 arrive with surrogate escapes.
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def host(value: str) -> str:
    if not _HOST.fullmatch(value):
        raise InputError(
            "The server hostname or IP is not valid. Use 1 to 253 letters, digits, dots, colons or hyphens, "
            "starting with a letter or digit (an IPv6 address without brackets)."
        )
    return value


def user(value: str, account: str) -> str:
    if not _USER.fullmatch(value):
        raise InputError("The SSH username is not valid.")
    if value != account:
        # The one-time key is authorized for this account only: a download
        # naming another one could never enroll.
        raise InputError(f"The SSH username must be the account that runs the server ({account}).")
    return value


def port(value: str) -> int:
    if not _PORT.fullmatch(value) or not 1 <= int(value) <= 65535:
        raise InputError("The SSH port must be a whole number from 1 to 65535.")
    return int(value)


def label(value: str) -> str:
    if not _is_text(value):
        raise InputError("The client name is not valid text.")
    if character_count(value) > MAX_LABEL_CHARACTERS:
        raise InputError(f"The client name is too long. Use at most {MAX_LABEL_CHARACTERS} characters.")
    return value


def client_id(value: str) -> str:
    """A client id in either letter case; records are named in lower case."""
    if not _UUID.fullmatch(value):
        raise InputError("Invalid client ID.")
    return value.lower()


def character_count(text: str) -> int:
    """Counts characters as a reader sees them, close to grapheme clusters.

    The standard library has no grapheme segmentation, so this counts code
    points that start a character: combining marks, the zero-width joiner and
    variation selectors extend the character before them.  The count never
    falls below the grapheme count, so a label that passes here also passes
    the client's check: a mark at the start, or after a code point that may
    be a control character to the client, starts a character of its own.
    Sequences such as flags, joined emoji or Hangul jamo count more than
    once, which can only refuse a long label the client would have taken.
    """
    count = 0
    previous = None
    for character in text:
        if not _extends(character) or previous is None or _is_control(previous):
            count += 1
        previous = character
    return count


def _extends(character: str) -> bool:
    code = ord(character)
    return (
        unicodedata.combining(character) != 0
        or character == _ZWJ
        or 0xFE00 <= code <= 0xFE0F
        or 0xE0100 <= code <= 0xE01EF
    )


def _is_control(character: str) -> bool:
    # Unassigned code points count too: the client breaks after the ones
    # that are default-ignorable (U+2065, U+FFF0...), and its Unicode version
    # may know code points that ours does not.
    return unicodedata.category(character) in ("Cc", "Zl", "Zp", "Cf", "Cn") and character not in (_ZWJ, _ZWNJ)


def strict_base64(text: str) -> bytes:
    """Standard Base64 with padding and nothing else (no white space)."""
    try:
        return base64.b64decode(text.encode("ascii"), validate=True)
    except (UnicodeEncodeError, binascii.Error, ValueError) as error:
        raise InputError("not standard Base64") from error


def ed25519_key(key_type: str, blob: str) -> str:
    """`ssh-ed25519 BASE64` for a well-formed Ed25519 public key."""
    if key_type != ED25519:
        raise InputError("not an ssh-ed25519 key")
    data = strict_base64(blob)
    if len(data) != _ED25519_BLOB_SIZE or not data.startswith(_ED25519_PREFIX):
        raise InputError("not an Ed25519 public key")
    return f"{ED25519} {blob}"


def client_public_key(line: str) -> str:
    """The client's public key as `ssh-keygen -y` prints it: type, one space,
    the Base64 blob and optionally one space and a comment.  Returns type and
    blob only; the comment is dropped and never reaches authorized_keys."""
    parts = line.split(" ", 2)
    if len(parts) < 2:
        raise InputError("The public key is not an ssh-ed25519 key line.")
    if len(parts) == 3 and not (parts[2] and parts[2].isprintable() and _is_text(parts[2])):
        raise InputError("The public key's comment holds characters that are not allowed.")
    try:
        return ed25519_key(parts[0], parts[1])
    except InputError as error:
        raise InputError("The public key is not an ssh-ed25519 key line.") from error


def host_key_line(text: str) -> str:
    """The server's host key from a `.pub` file, without its comment."""
    fields = text.split()
    if len(fields) < 2:
        raise InputError("no key in the file")
    return ed25519_key(fields[0], fields[1])
