"""Packs an icon set folder into an .icns file whose every entry is a PNG.

    python3 icns.py ICONSET OUTPUT

An .icns file is the magic "icns" and the file's total length (32-bit, big
endian), then chunks of a four-letter type, the chunk's length with its
8-byte header, and the data. The types below take PNG data; png2icns writes
256 px and up as JPEG 2000 instead, which Qt's image plugins cannot read.
The output is written beside its final name and renamed into place.
"""

from __future__ import annotations

import os
import struct
import sys
import tempfile
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Icon set file, its pixel size, and the icns type that holds it.
ENTRIES = [
    ("icon_16x16.png", 16, b"icp4"),
    ("icon_16x16@2x.png", 32, b"ic11"),
    ("icon_32x32.png", 32, b"icp5"),
    ("icon_32x32@2x.png", 64, b"ic12"),
    ("icon_128x128.png", 128, b"ic07"),
    ("icon_128x128@2x.png", 256, b"ic13"),
    ("icon_256x256.png", 256, b"ic08"),
    ("icon_256x256@2x.png", 512, b"ic14"),
    ("icon_512x512.png", 512, b"ic09"),
    ("icon_512x512@2x.png", 1024, b"ic10"),
]


class IconSetError(Exception):
    pass


def png_size(data: bytes) -> tuple[int, int]:
    # The first chunk of a PNG is IHDR: width and height, big endian.
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise IconSetError("not a PNG picture")
    return struct.unpack(">II", data[16:24])


def pack(iconset: Path) -> bytes:
    chunks = []
    for name, pixels, kind in ENTRIES:
        path = iconset / name
        try:
            data = path.read_bytes()
        except OSError as error:
            raise IconSetError(f"{path}: {error.strerror}") from error
        try:
            size = png_size(data)
        except IconSetError as error:
            raise IconSetError(f"{path}: {error}") from error
        if size != (pixels, pixels):
            raise IconSetError(f"{path}: {size[0]}x{size[1]} pixels, expected {pixels}x{pixels}")
        chunks.append(kind + struct.pack(">I", len(data) + 8) + data)
    body = b"".join(chunks)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write_atomically(output: Path, data: bytes) -> None:
    fd, temporary = tempfile.mkstemp(prefix="." + output.name + ".", dir=output.parent)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def main(arguments: list[str]) -> int:
    if len(arguments) != 2:
        print("usage: icns.py ICONSET OUTPUT", file=sys.stderr)
        return 2
    try:
        write_atomically(Path(arguments[1]), pack(Path(arguments[0])))
    except (IconSetError, OSError) as error:
        print(f"icns.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
