#!/usr/bin/env python3
"""list --json and verify --json, parsed back and held against list's text.

On the branded, signed launcher that sign_prepare.sh made, and on copies of it damaged
in one stream (a flipped check byte) and in one name (a byte that is not UTF-8): every
row, the totals, the signing line and the branding list prints appear in the documents
with the same values, verify's document says which row is bad and why, and the name
that is not UTF-8 comes back as valid JSON with its bytes in hexadecimal.

Usage: json_report_test.py SIGNED_WORK PACK
"""
import json
import os
import shutil
import struct
import subprocess
import sys

work, pack = sys.argv[1], sys.argv[2]


def run(*args):
    result = subprocess.run([pack, *args], capture_output=True, cwd=work)
    return result.returncode, result.stdout.decode("utf-8", "surrogateescape"), result.stderr


def parse_list(text):
    """The rows, the totals line's numbers and the lines after it, of list's text."""
    lines = text.splitlines()
    assert lines[0].split() == ["name", "stored", "inflated", "offset"], lines[0]
    rows, index = [], 1
    while not lines[index].split()[1:2] == ["files,"]:
        name, stored, inflated, offset = lines[index].rsplit(None, 3)
        rows.append((name, int(stored), int(inflated), int(offset)))
        index += 1
    words = lines[index].replace(",", "").split()
    totals = (int(words[0]), int(words[2]), int(words[5]), int(words[9]))
    return rows, totals, lines[index + 1:]


def branding_lines(branding):
    """What list prints of the branding, made from the document's branding object."""
    lines = []
    if branding["icons"]:
        lines.append("icon: " + ", ".join(
            "%dx%d %d bpp%s" % (i["width"], i["height"], i["bitCount"], " PNG" if i["png"] else "")
            for i in branding["icons"]))
    if branding["fileVersion"] is not None:
        lines.append("file version: " + branding["fileVersion"])
        lines.append("product version: " + branding["productVersion"])
        lines.extend("%s: %s" % item for item in branding["strings"].items())
    if branding["executionLevel"] is not None:
        lines.append("execution level: " + branding["executionLevel"])
    return lines


def check(name, bad_row=None, problem=None):
    status, text, _ = run("list", name)
    assert status == 0, (name, status)
    rows, totals, rest = parse_list(text)
    status, out, _ = run("list", "--json", name)
    assert status == 0, (name, status)
    listed = json.loads(out)
    status, out, err = run("verify", "--json", name)
    verified = json.loads(out)
    assert status == (0 if bad_row is None else 1), (name, status, err)
    for document in (listed, verified):
        assert document["file"] == name
        assert [(r["name"], r["storedSize"], r["inflatedSize"], r["offset"])
                for r in document["rows"]] == rows, (name, document["rows"], rows)
        assert (len(document["rows"]), document["storedSize"], document["inflatedSize"],
                document["imageSize"]) == totals, (name, totals)
        assert branding_lines(document["branding"]) + [document["signature"]["text"]] == rest, \
            (name, rest)
        assert document["signature"]["state"] == "signed"
        assert document["signature"]["payloadSigned"] is True
        assert document["signature"]["tableSize"] > 0
    assert "verified" not in listed and "result" not in listed["rows"][0]
    assert verified["verified"] is (bad_row is None)
    for index, row in enumerate(verified["rows"]):
        if index == bad_row:
            assert row["result"] == "bad" and problem in row["problem"], (name, row)
            assert problem.encode() in err, err
        else:
            assert row["result"] == "ok" and row["problem"] is None, (name, row)
    assert listed["branding"]["executionLevel"] == "asInvoker"
    assert listed["branding"]["fileVersion"] == "2.0.0.1"
    assert listed["branding"]["strings"]["CompanyName"] == "Vendor Ltd"
    return listed


def directory_row(data, index):
    """The offset of row `index` of the directory, from the trailer in front of the table."""
    table_offset, = struct.unpack_from("<I", data, 0x3C)
    table_offset = struct.unpack_from("<I", data, table_offset + 24 + 128)[0]
    trailer = table_offset - 16
    while data[trailer + 12:trailer + 16] != b"LnPk":
        trailer -= 1
    directory, = struct.unpack_from("<I", data, trailer + 8)
    return directory + 76 * index


original = os.path.join(work, "BrandedSigned.exe")
check("BrandedSigned.exe")
data = bytearray(open(original, "rb").read())

damaged = bytearray(data)
row = directory_row(damaged, 1)
offset, stored = struct.unpack_from("<II", damaged, row)
damaged[offset + stored - 1] ^= 1
open(os.path.join(work, "JsonDamaged.exe"), "wb").write(damaged)
check("JsonDamaged.exe", 1, "its stream is damaged (zlib: incorrect data check)")

renamed = bytearray(data)
row = directory_row(renamed, 0)
renamed[row + 12] = 0xE9
open(os.path.join(work, "JsonRenamed.exe"), "wb").write(renamed)
status, out, _ = run("list", "--json", "JsonRenamed.exe")
assert status == 0, status
entry = json.loads(out)["rows"][0]
raw = bytes(renamed[row + 12:row + 76]).split(b"\0")[0]
assert entry["name"] == raw.decode("utf-8", "replace"), entry
assert bytes.fromhex(entry["nameHex"]) == raw, entry
print("PASS: list --json and verify --json agree with list")
