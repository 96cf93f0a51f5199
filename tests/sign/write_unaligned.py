#!/usr/bin/env python3
"""Writes a launcher file the way a packer that does not align would: the image, one
zlib stream per file, a few unlisted bytes, the directory and the trailer, so that the
file's length is 5 more than a multiple of 8 and a signing tool pads it with 3 zero
bytes. Usage: write_unaligned.py OUTPUT IMAGE NAME=FILE...
"""
import struct
import sys
import zlib


def append_payload(data, items, remainder):
    """Appends to `data` (a bytearray) one zlib stream per NAME=FILE item, 0xA5 bytes
    until the file's length will be `remainder` more than a multiple of 8, the
    directory and the trailer, whose payloadStart is the length `data` had."""
    image_length = len(data)
    rows = b""
    for item in items:
        name, path = item.split("=", 1)
        with open(path, "rb") as f:
            contents = f.read()
        stream = zlib.compress(contents, 9)
        rows += struct.pack("<III", len(data), len(stream), len(contents))
        rows += name.encode().ljust(64, b"\0")
        data += stream
    while (len(data) + len(rows) + 16) % 8 != remainder:
        data += b"\xA5"
    directory = len(data)
    data += rows
    data += struct.pack("<III", image_length, len(items), directory) + b"LnPk"


def main():
    output, image_path, items = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(image_path, "rb") as f:
        data = bytearray(f.read())
    append_payload(data, items, 5)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
