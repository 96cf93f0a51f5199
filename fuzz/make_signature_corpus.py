#!/usr/bin/env python3
"""Writes the signature fuzzer's seed corpus: a tiny PE image (headers and one section,
written here) signed by osslsigncode with a throwaway certificate made here (and
deleted with the scratch directory), with SHA-256, with SHA-1, twice (nested), and once
changed after signing; the PKCS#7 message of each of the first two, and the
SpcIndirectDataContent inside it, as seeds of their own.

The files are committed; run this again only to change the seeds:
    python3 fuzz/make_signature_corpus.py fuzz/signature_corpus
"""
import os
import struct
import subprocess
import sys
import tempfile


def tiny_image():
    """A PE32 image of 1,024 bytes: the headers and a .text section of 512 bytes."""
    f = bytearray(0x400)
    f[0:2] = b"MZ"
    struct.pack_into("<I", f, 0x3C, 0x40)
    pe = 0x40
    f[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", f, pe + 4, 0x14C, 1, 0, 0, 0, 224, 0x0102)
    o = pe + 24
    struct.pack_into("<HBBIIIIII", f, o, 0x10B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000, 0x2000)
    struct.pack_into("<III", f, o + 28, 0x400000, 0x1000, 0x200)
    struct.pack_into("<HHHHHH", f, o + 40, 6, 0, 0, 0, 6, 0)
    struct.pack_into("<IIII", f, o + 56, 0x2000, 0x200, 0, 2)
    struct.pack_into("<IIIIII", f, o + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    s = o + 224
    f[s:s + 8] = b".text\0\0\0"
    struct.pack_into("<IIIIIIHHI", f, s + 8, 0x10, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    f[0x200:0x210] = b"\xc3" * 16
    return bytes(f)


def element(data, at):
    """(tag, body start, end) of the DER element at `at`."""
    tag, first = data[at], data[at + 1]
    if first < 0x80:
        return tag, at + 2, at + 2 + first
    count = first & 0x7F
    length = int.from_bytes(data[at + 2:at + 2 + count], "big")
    return tag, at + 2 + count, at + 2 + count + length


def children(data, at):
    _, body, end = element(data, at)
    found = []
    while body < end:
        found.append(body)
        body = element(data, body)[2]
    return found


def signature(signed):
    """The PKCS#7 message of the first WIN_CERTIFICATE of a signed image."""
    security = 0x40 + 24 + 96 + 8 * 4
    offset = struct.unpack_from("<I", signed, security)[0]
    length = struct.unpack_from("<I", signed, offset)[0]
    return signed[offset + 8:offset + length]


def indirect_data(pkcs7):
    """The SpcIndirectDataContent, tag and length included, of a PKCS#7 SignedData."""
    signed_data = children(pkcs7, children(pkcs7, 0)[1])[0]  # inside [0]
    content_info = children(pkcs7, signed_data)[2]
    explicit = children(pkcs7, content_info)[1]
    start = children(pkcs7, explicit)[0]
    return pkcs7[start:element(pkcs7, start)[2]]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", "1", "-subj", "/CN=stagelift fuzz seeds", "-keyout", key,
                        "-out", cert], check=True, capture_output=True)
        image = os.path.join(scratch, "tiny.exe")
        open(image, "wb").write(tiny_image())

        def sign(source, name, *extra):
            target = os.path.join(scratch, name)
            subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, *extra,
                            "-in", source, "-out", target], check=True, capture_output=True)
            return target

        seeds = {}
        for algorithm in ("sha256", "sha1"):
            signed = open(sign(image, algorithm + ".exe", "-h", algorithm), "rb").read()
            seeds["file_" + algorithm] = signed
            seeds["pkcs7_" + algorithm] = signature(signed)
            seeds["indirect_" + algorithm] = indirect_data(signature(signed))
        nested = sign(os.path.join(scratch, "sha256.exe"), "nested.exe", "-nest", "-h", "sha1")
        seeds["file_nested"] = open(nested, "rb").read()
        changed = bytearray(seeds["file_sha256"])
        changed[0x200] ^= 1
        seeds["file_changed"] = bytes(changed)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
