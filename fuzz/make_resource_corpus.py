#!/usr/bin/env python3
"""Writes the resource fuzzer's seed corpus: small resource sections, .ico files,
version records and manifests, valid and nearly so.

The files are committed; run this again only to change the seeds:
    python3 fuzz/make_resource_corpus.py fuzz/resource_corpus
"""
import os
import struct
import sys
import zlib

SECTION_ADDRESS = 0x15000  # where the fuzzer says the section is loaded


def resource_section(tree):
    """tree: [(type, [(name, [(language, data)])])], names int or str, each table in the
    format's order (named entries first)."""
    tables, leaves, strings = [], [], []
    # Layout as the packer writes it: tables, data entries, strings, data.
    root = []
    for kind, items in tree:
        root.append((kind, len(tables) + 1))
        tables.append(None)
    tables.insert(0, root)
    for t, (kind, items) in enumerate(tree):
        entries = []
        for name, languages in items:
            entries.append((name, len(tables)))
            tables.append([(language, ("leaf", len(leaves) + i))
                           for i, (language, _) in enumerate(languages)])
            leaves += [data for _, data in languages]
        tables[1 + t] = entries
    offsets, offset = [], 0
    for table in tables:
        offsets.append(offset)
        offset += 16 + 8 * len(table)
    entries_at = offset
    offset += 16 * len(leaves)
    string_at = {}
    for table in tables:
        for name, _ in table:
            if isinstance(name, str):
                string_at[name] = offset
                offset += 2 + 2 * len(name)
    data_at = []
    for data in leaves:
        offset = (offset + 7) // 8 * 8
        data_at.append(offset)
        offset += len(data)
    out = bytearray()
    for table in tables:
        named = sum(isinstance(name, str) for name, _ in table)
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(table) - named)
        for name, target in table:
            field = 0x80000000 | string_at[name] if isinstance(name, str) else name
            if isinstance(target, tuple):
                out += struct.pack("<II", field, entries_at + 16 * target[1])
            else:
                out += struct.pack("<II", field, 0x80000000 | offsets[target])
    for data, at in zip(leaves, data_at):
        out += struct.pack("<IIII", SECTION_ADDRESS + at, len(data), 0, 0)
    for name in string_at:
        out += struct.pack("<H", len(name)) + name.encode("utf-16-le")
    for data, at in zip(leaves, data_at):
        out += bytes(at - len(out)) + data
    return bytes(out)


def bitmap(size, bits):
    palette = 4 << bits if bits <= 8 else 0
    stride = (bits * size + 31) // 32 * 4
    mask = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + bytes((i * 13) & 0xFF for i in range(palette + (stride + mask) * size))


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(4 * size) for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def ico(images, kind=1):
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def block(key, value=b"", children=(), text=True):
    head = key.encode("utf-16-le") + b"\0\0"
    body = head + bytes((-(6 + len(head))) % 4) + value
    for child in children:
        body += bytes((-(6 + len(body))) % 4) + child
    count = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", 6 + len(body), count, 1 if text else 0) + body


def text(value):
    return value.encode("utf-16-le") + b"\0\0"


def version_record():
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0,
                        0x40004, 1, 0, 0, 0)
    strings = block("040904b0", children=[block("CompanyName", text("Quenvarl")),
                                          block("FileVersion", text("1.0.0.0"))])
    variables = block("VarFileInfo", children=[block("Translation", struct.pack("<HH", 0x409, 1200),
                                                     text=False)])
    return block("VS_VERSION_INFO", fixed, [block("StringFileInfo", children=[strings]), variables],
                 text=False)


MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
            b'  <!-- <requestedExecutionLevel level="decoy"/> -->\n'
            b'  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
            b'<requestedExecutionLevel level=\'requireAdministrator\' uiAccess="false"/>'
            b'</requestedPrivileges></security></trustInfo>\n</assembly>\n')


def seeds():
    icon16 = ico([(16, 8, bitmap(16, 8))])
    record = version_record()
    section = resource_section([
        ("NAMED", [(1, [(0, b"named type")])]),
        (3, [("ICONNAME", [(0x407, b"x" * 9), (0x409, b"y")]), (1, [(0x409, bitmap(16, 4))])]),
        (14, [(1, [(0x409, struct.pack("<HHHBBBBHHIH", 0, 1, 1, 16, 16, 0, 0, 1, 4, 40, 1))])]),
        (16, [(1, [(0x409, record)])]),
        (24, [(1, [(0x409, MANIFEST)])]),
    ])
    yield "valid_resource_section", section
    yield "valid_resource_empty", resource_section([])
    loop = bytearray(section)
    struct.pack_into("<I", loop, 16 + 4, 0x80000000)
    yield "bad_resource_loop", bytes(loop)
    yield "bad_resource_cut", section[:len(section) // 2]
    yield "valid_icon_bmp", icon16
    yield "valid_icon_png_and_bmp", ico([(0, 32, png(256)), (32, 32, bitmap(32, 32))])
    yield "valid_icon_1_and_24_bit", ico([(16, 1, bitmap(16, 1)), (48, 24, bitmap(48, 24))])
    yield "bad_icon_cursor", ico([(16, 8, bitmap(16, 8))], kind=2)
    yield "bad_icon_cut", icon16[:-1]
    yield "bad_icon_wrong_size", ico([(32, 8, bitmap(16, 8))])
    yield "valid_version_record", record
    yield "bad_version_record_cut", record[:-6]
    yield "valid_manifest", MANIFEST
    yield "valid_manifest_without_trust", (b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1">'
                                           b'<dependency/></assembly>')
    yield "bad_manifest_open_comment", MANIFEST[:60] + b"<!-- never closed"


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "resource_corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
