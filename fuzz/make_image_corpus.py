#!/usr/bin/env python3
"""Writes the image fuzzer's seed corpus from the real Installer.exe: bare, branded by
stagelift-pack, signed by osslsigncode with a throwaway certificate made here (and
deleted with the scratch directory), each with and without an .ico, and the faults the
packer refuses: a certificate table that starts inside a section, icon images that
share bytes, a section whose raw data runs into the resources'.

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
