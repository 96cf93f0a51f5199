#!/usr/bin/env python3
"""Writes the payload fuzzer's seed corpus: small launcher files, valid and nearly so.

Each seed is a fake executable image, zlib streams, a directory of 76-byte rows and a
16-byte trailer ending in "LnPk", with one thing changed where the name says so. The
files are committed; run this again only to change the seeds:
    python3 fuzz/make_corpus.py fuzz/corpus
"""
import os
import struct
import sys
import zlib

MAGIC = b"LnPk"
IMAGE = b"MZ" + bytes((i * 37 + 11) & 0xFF for i in range(62))
TEXT = b"".join(b"Read me first, line %d\r\n" % i for i in range(12))
BINARY = bytes((i * i * 7 + i) & 0xFF for i in range(300))


def row(offset, stored, inflated, name):
    field = name.ljust(64, b"\0")[:64]
    return struct.pack("<III", offset, stored, inflated) + field


def trailer(payload_start, count, directory, magic=MAGIC):
    return struct.pack("<III", payload_start, count, directory) + magic


def launcher(files, gap=b"", count_delta=0, magic=MAGIC, count=None):
    """files: (name, stored bytes or an offset into earlier streams, inflated size)."""
    data = bytearray(IMAGE)
    rows = b""
    offsets = []
    for i, (name, stored, inflated) in enumerate(files):
        if isinstance(stored, int):  # reuse the stream of an earlier row
            offset, size = offsets[stored]
        else:
            offset, size = len(data), len(stored)
            data += stored
            if i == 0:
                data += gap
        offsets.append((offset, size))
        rows += row(offset, size, inflated, name)
    directory = len(data)
    data += rows
    entry_count = len(files) + count_delta if count is None else count
    data += trailer(len(IMAGE), entry_count, directory, magic)
    return bytes(data)


def z(data, level=9):
    return zlib.compress(data, level)


def gzip_stream(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def with_dictionary(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 15, zdict=b"Read me first, line ")
    return c.compress(data) + c.flush()


def flipped_adler(stream):
    return stream[:-1] + bytes([stream[-1] ^ 1])


SEEDS = {
    "valid_two_rows": launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))],
        gap=b"unlisted bytes"),
    "valid_no_rows": launcher([]),
    "valid_trailer_only": trailer(0, 0, 0),
    "valid_empty_file": launcher([(b"empty.txt", z(b""), 0), (b"run.exe", z(BINARY), len(BINARY))]),
    "valid_shared_stream": launcher([(b"a.dll", z(TEXT), len(TEXT)), (b"b.dll", 0, len(TEXT))]),
    "valid_trailing_bytes": launcher([(b"setup.exe", z(BINARY) + b"trailing", len(BINARY))]),
    "valid_stored_blocks": launcher([(b"setup.exe", z(BINARY, 0), len(BINARY))]),
    "valid_name_63": launcher([(b"n" * 59 + b".exe", z(TEXT), len(TEXT))]),
    "valid_bytes_after_nul": launcher([(b"setup.exe\0..\\CON", z(TEXT), len(TEXT))]),
    "bad_magic_lower_case": launcher([(b"setup.exe", z(TEXT), len(TEXT))], magic=b"lnpk"),
    "bad_magic_reversed": launcher([(b"setup.exe", z(TEXT), len(TEXT))], magic=b"kPnL"),
    "bad_directory_past_end": launcher([(b"setup.exe", z(TEXT), len(TEXT))], count_delta=1),
    "bad_count_wraps_to_zero": launcher([(b"setup.exe", z(TEXT), len(TEXT))], count=0x40000000),
    "bad_count_wraps_to_32": launcher([(b"setup.exe", z(TEXT), len(TEXT))], count=56512728),
    "bad_gzip": launcher([(b"setup.exe", gzip_stream(TEXT), len(TEXT))]),
    "bad_raw_deflate": launcher([(b"setup.exe", raw_deflate(TEXT), len(TEXT))]),
    "bad_adler": launcher([(b"setup.exe", flipped_adler(z(TEXT)), len(TEXT))]),
    "bad_dictionary": launcher([(b"setup.exe", with_dictionary(TEXT), len(TEXT))]),
    "bad_ends_early": launcher([(b"setup.exe", z(TEXT), len(TEXT) + 1)]),
    "bad_one_byte_too_many": launcher([(b"setup.exe", z(TEXT), len(TEXT) - 1)]),
    "bad_stored_size_zero": launcher([(b"setup.exe", b"", len(TEXT))]),
    "bad_name_backslash": launcher([(b"..\\setup.exe", z(TEXT), len(TEXT))]),
    "bad_name_slash": launcher([(b"sub/setup.exe", z(TEXT), len(TEXT))]),
    "bad_name_device": launcher([(b"CON .txt", z(TEXT), len(TEXT))]),
    "bad_name_stream": launcher([(b"setup.exe:more", z(TEXT), len(TEXT))]),
    "bad_name_no_nul": launcher([(b"x" * 64, z(TEXT), len(TEXT))]),
    "bad_name_empty": launcher([(b"", z(TEXT), len(TEXT))]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
