#!/usr/bin/env python3
"""Writes the payload fuzzer's seed corpus: small launcher files, valid and nearly so.

Each seed is a fake executable image, zlib streams, a directory of 76-byte rows and a
16-byte trailer ending in "LnPk", with one thing changed where the name says so. The
"signed" seeds have a PE image's headers and, after the trailer, zero padding and a
certificate table that the security directory names, as signing tools append it; the
"end_trailer" seeds end in a trailer and have a security directory that names a table,
one of them a signed file's table enlarged over bytes appended to it. The "xz" seeds
hold .xz rows, written here block by block from raw LZMA2 data (the header, block
headers, index and footer spelt out apart from the launcher's reader), valid and with one
rule broken each, and as Python's lzma module writes them. The files are committed; run this again only to change the seeds:
    python3 fuzz/make_corpus.py fuzz/corpus
"""
import binascii
import lzma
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


def pe_image():
    """A PE32 image of 0x400 bytes: headers with 16 data directories, one section."""
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, 0x10B)
    struct.pack_into("<III", headers, optional + 28, 0x400000, 0x1000, 0x200)
    struct.pack_into("<II", headers, optional + 56, 0x2000, 0x200)
    struct.pack_into("<H", headers, optional + 68, 2)
    struct.pack_into("<I", headers, optional + 92, 16)
    section = optional + 224
    headers[section:section + 8] = b".text\0\0\0"
    struct.pack_into("<IIII", headers, section + 8, 0x200, 0x1000, 0x200, 0x200)
    return bytes(headers) + bytes((i * 29 + 3) & 0xFF for i in range(0x200))


PE_IMAGE = pe_image()
SECURITY_ENTRY = 0x58 + 96 + 8 * 4
CHECKSUM_FIELD = 0x58 + 64
SECTION_TABLE = 0x58 + 224


def signed(data, padding=0, table_size=64, offset=None, size=None, after=b"", pad_byte=0):
    """Appends zero padding and a certificate table and points the security directory
    at it, as a signing tool does (no signature is computed); `offset` and `size`
    override what the directory says."""
    data = bytearray(data) + bytes([pad_byte]) * padding
    table_offset = len(data)
    table = struct.pack("<IHH", table_size, 0x0200, 0x0002)
    data += (table + bytes((i * 13 + 5) & 0xFF for i in range(table_size)))[:table_size]
    data += after
    struct.pack_into("<II", data, SECURITY_ENTRY,
                     table_offset if offset is None else offset,
                     table_size if size is None else size)
    return bytes(data)


def with_security(data, offset, size):
    """The file with its security directory set to `offset` and `size`."""
    data = bytearray(data)
    struct.pack_into("<II", data, SECURITY_ENTRY, offset, size)
    return bytes(data)


def extended(signed_file, appended):
    """A signed file with bytes appended inside its certificate table: the directory's
    size and the WIN_CERTIFICATE length grow over them, as no signature checks."""
    data = bytearray(signed_file) + appended
    offset, size = struct.unpack_from("<II", data, SECURITY_ENTRY)
    struct.pack_into("<I", data, SECURITY_ENTRY + 4, size + len(appended))
    struct.pack_into("<I", data, offset, struct.unpack_from("<I", data, offset)[0] + len(appended))
    return bytes(data)


def launcher(files, gap=b"", count_delta=0, magic=MAGIC, count=None, image=IMAGE,
             stream_offsets=None):
    """files: (name, stored bytes or an offset into earlier streams, inflated size);
    `stream_offsets` replaces, where not None, the stream offset a row names."""
    data = bytearray(image)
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
    for i, (name, _, inflated) in enumerate(files):
        offset, size = offsets[i]
        if stream_offsets is not None and stream_offsets[i] is not None:
            offset = stream_offsets[i]
        rows += row(offset, size, inflated, name)
    directory = len(data)
    data += rows
    entry_count = len(files) + count_delta if count is None else count
    data += trailer(len(image), entry_count, directory, magic)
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


def crc32(data):
    return binascii.crc32(data) & 0xFFFFFFFF


def crc64(data):
    """The .xz format's CRC64 (ECMA-182, reflected, as liblzma computes it)."""
    crc = 0xFFFFFFFFFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xC96C5795D7870F42 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFFFFFFFFFF


def vli(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def pad4(data):
    return data + bytes(-len(data) % 4)


def dictionary_property(size):
    """The smallest LZMA2 dictionary property whose size holds `size` bytes."""
    for prop in range(40):
        if (2 | (prop & 1)) << (prop // 2 + 11) >= max(size, 4096):
            return prop
    return 40


def xz(data, block_size=1 << 20, x86=False, check=4, dict_prop=None, crc64_xor=0,
       index_cut=0, sizes="cu", stated_delta=0, x86_start=None, x86_properties=None):
    """One .xz stream of `data` in blocks of `block_size` bytes, each with the sizes
    `sizes` names in its header ("c" compressed, "u" uncompressed) and a dictionary no
    larger than itself; `check` other than 4 (CRC64) writes that check type with CRC64's
    bytes, `dict_prop` sets every block's dictionary property, `crc64_xor` damages the
    last block's check, `index_cut` makes the footer name an index that many words
    shorter, `stated_delta` is added to every size a header states, `x86_start` gives
    the x86 filter a start offset, `x86_properties` writes those bytes as x86's."""
    flags = bytes([0, check])
    out = bytearray(b"\xfd7zXZ\x00" + flags + struct.pack("<I", crc32(flags)))
    records = []
    blocks = [data[i:i + block_size] for i in range(0, len(data), block_size)]
    for n, block in enumerate(blocks):
        prop = dictionary_property(len(block)) if dict_prop is None else dict_prop
        filters = [{"id": lzma.FILTER_LZMA2, "preset": 6,
                    "dict_size": min((2 | (prop & 1)) << (prop // 2 + 11), 1 << 20)}]
        if x86:
            filters.insert(0, {"id": lzma.FILTER_X86, "start_offset": x86_start or 0})
        compressed = lzma.compress(block, format=lzma.FORMAT_RAW, filters=filters)
        x86_flags = b""
        if x86:
            props = x86_properties
            if props is None:
                props = b"" if x86_start is None else struct.pack("<I", x86_start)
            x86_flags = b"\x04" + vli(len(props)) + props
        filter_flags = x86_flags + b"\x21\x01" + bytes([prop])
        size_flags = (0x40 if "c" in sizes else 0) | (0x80 if "u" in sizes else 0)
        header = bytes([size_flags | (1 if x86 else 0)])
        if "c" in sizes:
            header += vli(len(compressed) + stated_delta)
        if "u" in sizes:
            header += vli(len(block) + stated_delta)
        header += filter_flags
        size = (len(header) + 1 + 4 + 3) // 4 * 4
        header = bytes([size // 4 - 1]) + header
        header += bytes(size - 4 - len(header))
        header += struct.pack("<I", crc32(header))
        check_value = crc64(block) ^ (crc64_xor if n == len(blocks) - 1 else 0)
        out += header + pad4(compressed) + struct.pack("<Q", check_value)
        records.append((len(header) + len(compressed) + 8, len(block)))
    index = b"\x00" + vli(len(records)) + b"".join(vli(u) + vli(c) for u, c in records)
    index = pad4(index)
    index += struct.pack("<I", crc32(index))
    out += index
    backward = struct.pack("<I", len(index) // 4 - 1 - index_cut) + flags
    out += struct.pack("<I", crc32(backward)) + backward + b"YZ"
    return bytes(out)


CODE = bytes(PE_IMAGE) * 4 + bytes((i * 7) & 0xFF for i in range(5000))

SIGNED_PAYLOAD = launcher(
    [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))], image=PE_IMAGE)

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
    "bad_name_not_utf8": launcher([(b"a\xff\xfe.txt", z(TEXT), len(TEXT))]),
    "bad_name_trailing_dot": launcher([(b"setup.exe.", z(TEXT), len(TEXT))]),
    "bad_name_forbidden": launcher([(b"setup?.exe", z(TEXT), len(TEXT))]),
    "bad_name_bidi": launcher([("setup\u202etxt.exe".encode(), z(TEXT), len(TEXT))]),
    "valid_signed": signed(SIGNED_PAYLOAD, padding=(8 - len(SIGNED_PAYLOAD) % 8) % 8),
    "valid_signed_seven_zeros": signed(SIGNED_PAYLOAD, padding=7),
    "valid_signed_unpadded": signed(SIGNED_PAYLOAD),
    "bad_signed_eight_zeros": signed(SIGNED_PAYLOAD, padding=8),
    "bad_signed_nonzero_padding": signed(SIGNED_PAYLOAD, padding=3, pad_byte=1),
    "bad_signed_overflow": signed(SIGNED_PAYLOAD, offset=0xFFFFFFF8, size=0x10),
    "bad_signed_wraps_to_end": signed(SIGNED_PAYLOAD, offset=0xFFFFFF00,
                                      size=len(SIGNED_PAYLOAD) + 64 + 0x100),
    "bad_signed_past_end": signed(SIGNED_PAYLOAD, size=65),
    "bad_signed_in_headers": signed(SIGNED_PAYLOAD, offset=0x100,
                                    size=len(SIGNED_PAYLOAD) + 64 - 0x100),
    "bad_signed_too_short": signed(SIGNED_PAYLOAD, table_size=4),
    "bad_signed_second_table": signed(SIGNED_PAYLOAD,
                                      after=struct.pack("<IHH", 16, 0x200, 2) + bytes(8)),
    "bad_signed_stream_in_table": signed(launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))],
        image=PE_IMAGE, stream_offsets=[None, len(SIGNED_PAYLOAD)])),
    "bad_signed_stream_in_section_table": signed(launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))],
        image=PE_IMAGE, stream_offsets=[None, SECTION_TABLE])),
    "bad_signed_stream_at_next_directory": signed(launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))],
        image=PE_IMAGE, stream_offsets=[SECURITY_ENTRY + 8, None])),
    "bad_end_trailer_in_table": extended(signed(SIGNED_PAYLOAD), trailer(0, 0, 0)),
    "bad_end_trailer_table_past_end": with_security(SIGNED_PAYLOAD, 0x200, len(SIGNED_PAYLOAD)),
    "bad_end_trailer_table_in_headers": with_security(SIGNED_PAYLOAD, 0x100,
                                                      len(SIGNED_PAYLOAD) - 0x100),
    "valid_end_trailer_after_table": with_security(SIGNED_PAYLOAD, 0x200, 16),
    "bad_signed_stream_at_checksum": signed(launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", z(BINARY), len(BINARY))],
        image=PE_IMAGE, stream_offsets=[CHECKSUM_FIELD, None])),
    "xz_valid_one_block": launcher([(b"readme.txt", xz(TEXT), len(TEXT))]),
    "xz_valid_blocks": launcher([(b"setup.exe", xz(CODE, block_size=4096, x86=True), len(CODE))]),
    "xz_valid_beside_zlib": launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)), (b"setup.exe", xz(BINARY, x86=True), len(BINARY)),
         (b"empty.txt", xz(b""), 0)]),
    "xz_valid_huge_dictionary": launcher([(b"setup.exe", xz(TEXT, dict_prop=40), len(TEXT))]),
    "xz_valid_dictionary_above_block": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, dict_prop=2), len(CODE))]),
    "xz_valid_no_sizes": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, sizes="", dict_prop=28), len(CODE))]),
    "xz_valid_compressed_size_alone": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, sizes="c"), len(CODE))]),
    "xz_valid_uncompressed_size_alone": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, sizes="u"), len(CODE))]),
    "xz_valid_x86_start_offset": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, x86=True, x86_start=0x1000), len(CODE))]),
    "xz_valid_python_preset_0": launcher([(b"readme.txt", lzma.compress(TEXT, preset=0), len(TEXT))]),
    "xz_valid_python_preset_9": launcher(
        [(b"setup.exe", lzma.compress(CODE, preset=9), len(CODE)),
         (b"empty.txt", lzma.compress(b""), 0)]),
    "xz_valid_python_x86": launcher(
        [(b"setup.exe", lzma.compress(CODE, filters=[{"id": lzma.FILTER_X86},
                                                     {"id": lzma.FILTER_LZMA2, "preset": 6}]),
          len(CODE))]),
    "xz_bad_stated_size_disagrees": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, sizes="u", stated_delta=1), len(CODE))]),
    "xz_bad_stated_compressed_size_disagrees": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, sizes="c", stated_delta=-1), len(CODE))]),
    "xz_bad_x86_properties": launcher(
        [(b"setup.exe", xz(CODE, x86=True, x86_properties=b"\0\0"), len(CODE))]),
    "xz_bad_python_crc32": launcher(
        [(b"setup.exe", lzma.compress(CODE, check=lzma.CHECK_CRC32), len(CODE))]),
    "xz_bad_cut_index": launcher(
        [(b"setup.exe", xz(CODE, block_size=4096, index_cut=1), len(CODE))]),
    "xz_bad_wrong_check": launcher([(b"setup.exe", xz(TEXT, check=1), len(TEXT))]),
    "xz_bad_crc64": launcher([(b"setup.exe", xz(CODE, block_size=4096, crc64_xor=1), len(CODE))]),
    "xz_bad_second_stream": launcher(
        [(b"setup.exe", xz(TEXT) + xz(BINARY), len(TEXT) + len(BINARY))]),
    "xz_bad_trailing_bytes": launcher([(b"setup.exe", xz(TEXT) + b"more", len(TEXT))]),
    "xz_bad_stream_padding": launcher([(b"setup.exe", xz(TEXT) + bytes(4), len(TEXT))]),
    "xz_bad_size": launcher([(b"setup.exe", xz(CODE, block_size=4096), len(CODE) - 1)]),
    "group_valid_between_rows": launcher(
        [(b"readme.txt", z(TEXT), len(TEXT)),
         (b"a.txt", xz(TEXT + BINARY + TEXT, block_size=512), len(TEXT)),
         (b"empty.txt", 1, 0), (b"b.bin", 1, len(BINARY)), (b"c.txt", 1, len(TEXT)),
         (b"setup.exe", z(BINARY), len(BINARY))]),
    "group_valid_program": launcher(
        [(b"setup.exe", xz(CODE + TEXT, block_size=4096, x86=True), len(CODE)),
         (b"readme.txt", 0, len(TEXT))]),
    "group_valid_two_in_a_row": launcher(
        [(b"a.txt", xz(TEXT + BINARY), len(TEXT)), (b"b.bin", 0, len(BINARY)),
         (b"c.bin", xz(BINARY + TEXT, block_size=256), len(BINARY)), (b"d.txt", 2, len(TEXT))]),
    "group_bad_sum_short": launcher(
        [(b"a.txt", xz(TEXT + BINARY), len(TEXT)), (b"b.bin", 0, len(BINARY) - 1)]),
    "group_bad_sum_over": launcher(
        [(b"a.txt", xz(TEXT + BINARY), len(TEXT)), (b"b.bin", 0, len(BINARY) + 1)]),
    "group_bad_scattered": launcher(
        [(b"a.txt", xz(TEXT + BINARY), len(TEXT)), (b"readme.txt", z(TEXT), len(TEXT)),
         (b"b.bin", 0, len(BINARY))]),
    "group_bad_stored_size_differs": launcher(
        [(b"a.txt", xz(TEXT + BINARY), len(TEXT)), (b"b.bin", xz(BINARY), len(BINARY))],
        stream_offsets=[None, len(IMAGE)]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
