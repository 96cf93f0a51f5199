#!/usr/bin/env python3
"""Writes the image fuzzer's seed corpus from the real Installer.exe: bare, branded by
stagelift-pack, signed by osslsigncode with a throwaway certificate made here (and
deleted with the scratch directory), each with and without an .ico, and the faults the
packer refuses: a certificate table that starts inside a section, icon images that
share bytes, a section whose raw data runs into the resources'; and small images of
its own for the import reader: imports and delay-load imports (PE32 and PE32+), a table
cut by its section's end, a table without an end, and names past the end of the file.

Each seed is the image, then the .ico, then the .ico's length as a little-endian 32-bit
number (0: no icon). The files are committed; run this again only to change the seeds:
    python3 fuzz/make_image_corpus.py build/win/src/bootstrap/Installer.exe \\
        build/native/pack/stagelift-pack fuzz/image_corpus
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_resource_corpus as rc  # noqa: E402  (the .ico builders)

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(image, ico=b""):
    return image + ico + struct.pack("<I", len(ico))


def pe_fields(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    table = optional + optional_size
    headers = [struct.unpack_from("<8sIIII", image, table + 40 * i) for i in range(sections)]
    return optional, directories, headers


def branded(pack, installer, scratch, ico_path):
    """The image part of a launcher that stagelift-pack branded (cut at payloadStart)."""
    item = os.path.join(scratch, "setup.exe")
    with open(item, "wb") as f:
        f.write(b"MZ setup")
    out = os.path.join(scratch, "branded.exe")
    subprocess.run([pack, "-o", out, "--launcher", installer, "--icon", ico_path,
                    "--version-string", "CompanyName=Quenvarl", "--file-version", "2.1.0.7",
                    "--execution-level", "asInvoker", item],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = open(out, "rb").read()
    payload_start = struct.unpack_from("<I", data, len(data) - 16)[0]
    return data[:payload_start]


def signer(scratch):
    key = os.path.join(scratch, "key.pem")
    cert = os.path.join(scratch, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                    "-days", "1", "-subj", "/CN=stagelift fuzz seeds", "-keyout", key,
                    "-out", cert], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)

    def sign(image, name):
        unsigned = os.path.join(scratch, name + ".in")
        signed = os.path.join(scratch, name + ".out")
        with open(unsigned, "wb") as f:
            f.write(image)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n",
                        "stagelift fuzz", "-in", unsigned, "-out", signed],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return open(signed, "rb").read()
    return sign


def table_in_last_section(image):
    """The security directory names a table that starts 256 bytes before the end of the
    last section's raw data and ends the file."""
    _, directories, headers = pe_fields(image)
    last = max(headers, key=lambda h: h[4] + h[3] if h[3] else 0)
    end = last[4] + last[3]
    assert end == len(image), "the last section does not end the file"
    out = bytearray(image)
    struct.pack_into("<II", out, directories + 8 * 4, end - 256, 256)
    struct.pack_into("<I", out, end - 256, 256)
    return bytes(out)


def section_over_resources(image):
    """The section in front of .rsrc runs 512 bytes into its raw data."""
    optional, _, headers = pe_fields(image)
    optional_size = struct.unpack_from("<H", image, optional - 4)[0]
    index = [h[0].rstrip(b"\0") for h in headers].index(b".rsrc")
    before = max((h for h in headers if h[3] and h[4] < headers[index][4]), key=lambda h: h[4])
    out = bytearray(image)
    at = optional + optional_size + 40 * headers.index(before) + 16
    struct.pack_into("<I", out, at, headers[index][4] - before[4] + 512)
    return bytes(out)


def shared_images(count):
    """An .ico whose `count` entries all name the same bitmap."""
    image = rc.bitmap(16, 8)
    offset = 6 + 16 * count
    out = struct.pack("<HHH", 0, 1, count)
    for _ in range(count):
        out += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 8, len(image), offset)
    return out + image


def small_image(data, directories, wide=False, virtual_size=None):
    """A PE image with one section, .idata, holding `data` at address 0x1000;
    `directories` maps a data directory index to its (address, size)."""
    optional_size = 240 if wide else 224
    sections_at = 0x80 + 24 + optional_size
    raw = (len(data) + 0x1FF) // 0x200 * 0x200
    out = bytearray(0x400)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x80)
    out[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", out, 0x84, 0x8664 if wide else 0x14C, 1, 0, 0, 0,
                     optional_size, 0x0102 if not wide else 0x0022)
    optional = 0x98
    struct.pack_into("<H", out, optional, 0x20B if wide else 0x10B)
    if wide:
        struct.pack_into("<Q", out, optional + 24, 0x140000000)
    else:
        struct.pack_into("<I", out, optional + 28, 0x400000)
    struct.pack_into("<IIHHHHHHIIIIHH", out, optional + 32, 0x1000, 0x200, 6, 0, 0, 0, 6, 0,
                     0, 0x2000, 0x400, 0, 3, 0)
    count_at = optional + (108 if wide else 92)
    struct.pack_into("<I", out, count_at, 16)
    for index, (address, size) in directories.items():
        struct.pack_into("<II", out, count_at + 4 + 8 * index, address, size)
    size = len(data) if virtual_size is None else virtual_size
    struct.pack_into("<8sIIIIIIHHI", out, sections_at, b".idata", size, 0x1000, raw, 0x400,
                     0, 0, 0, 0, 0xC0000040)
    return bytes(out) + data + bytes(raw - len(data))


def import_tables(libraries, delay_loaded, base=0x1000):
    """The section data of an image importing `libraries` and delay-loading
    `delay_loaded`, and its directories."""
    imports = (len(libraries) + 1) * 20 if libraries else 0
    delays = (len(delay_loaded) + 1) * 32 if delay_loaded else 0
    thunks = imports + delays
    data = bytearray(thunks + 8)
    names = []
    for name in libraries + delay_loaded:
        names.append(base + len(data))
        data += name + b"\0"
    for i in range(len(libraries)):
        struct.pack_into("<IIIII", data, 20 * i, base + thunks, 0, 0, names[i], base + thunks)
    for i in range(len(delay_loaded)):
        struct.pack_into("<IIIIIIII", data, imports + 32 * i, 1, names[len(libraries) + i], 0,
                         base + thunks, base + thunks, 0, 0, 0)
    directories = {}
    if imports:
        directories[1] = (base, imports)
    if delays:
        directories[13] = (base + imports, delays)
    return bytes(data), directories


def import_seeds():
    """Small images for the import reader, good and bad."""
    data, directories = import_tables([b"KERNEL32.dll", b"libstdc++-6.dll"], [b"winhttp.dll"])
    yield "valid_imports", seed(small_image(data, directories))
    yield "valid_imports_pe32plus", seed(small_image(data, directories, wide=True))
    data, directories = import_tables([], [b"hook.dll", b"api-ms-win-core-synch-l1-2-0.dll"])
    yield "valid_delay_imports", seed(small_image(data, directories))
    # The import table's second descriptor runs past the end of its section.
    data, directories = import_tables([b"a.dll", b"b.dll"], [])
    yield "bad_imports_cut", seed(small_image(data, {1: (0x1000 + len(data) - 10, 40)}))
    # Every descriptor names the same library and none ends the table: the walk must stop.
    count = 1100
    table = bytearray(20 * count + 16)
    name = 0x1000 + 20 * count
    for i in range(count):
        struct.pack_into("<IIIII", table, 20 * i, name, 0, 0, name, name)
    table[20 * count:20 * count + 9] = b"loop.dll\0"
    yield "bad_imports_endless", seed(small_image(bytes(table), {1: (0x1000, 20)}))
    # The section's raw data runs past the end of the file, with a name in the part lost.
    data, directories = import_tables([b"a.dll", b"far-away-name.dll"], [b"c.dll"])
    image = small_image(data, directories)
    yield "bad_import_name_past_end", seed(image[:0x400 + len(data) - 20])
    # A delay-load name whose address lies in no section.
    data, directories = import_tables([b"a.dll"], [b"c.dll"])
    data = bytearray(data)
    struct.pack_into("<I", data, 40 + 4, 0x7000000)
    yield "bad_delay_import_name_outside", seed(small_image(bytes(data), directories))


def seeds(installer, pack, scratch):
    bare = open(installer, "rb").read()
    ico_path = os.path.join(HERE, "..", "res", "installer.ico")
    real_ico = open(ico_path, "rb").read()
    small_ico = rc.ico([(16, 8, rc.bitmap(16, 8)), (0, 32, rc.png(256))])
    sign = signer(scratch)
    brand = branded(pack, installer, scratch, ico_path)
    yield "valid_installer", seed(bare)
    yield "valid_installer_icon", seed(bare, real_ico)
    yield "valid_branded", seed(brand, small_ico)
    yield "valid_signed", seed(sign(bare, "bare"))
    yield "valid_signed_icon", seed(sign(bare, "bare2"), small_ico)
    yield "valid_branded_signed", seed(sign(brand, "brand"), real_ico)
    yield "bad_table_in_section", seed(table_in_last_section(bare))
    yield "bad_icon_images_share_bytes", seed(bare, shared_images(20))
    yield "bad_section_over_resources", seed(section_over_resources(bare), small_ico)
    yield from import_seeds()


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    installer, pack = argv[1], argv[2]
    out = argv[3] if len(argv) > 3 else os.path.join(HERE, "image_corpus")
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in seeds(installer, pack, scratch):
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
