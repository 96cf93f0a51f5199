#!/usr/bin/env python3
"""list --json and verify --json, parsed back and held against list's text.

On the branded, signed launcher that sign_prepare.sh made, on copies of it damaged in
one stream (a flipped check byte, signed again) and in one name (a byte that is not UTF-8), and on a
launcher that carries a vendor's texts and names: every row, the totals, the signing
line and the branding list prints appear in the documents with the same values,
verify's document says which row is bad and why, and the name that is not UTF-8 comes
back as valid JSON with its bytes in hexadecimal.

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
    assert lines[0].split() == ["name", "stored", "inflated", "offset", "codec"], lines[0]
    rows, index = [], 1
    while not lines[index].split()[1:2] == ["files,"]:
        name, stored, inflated, offset, codec = lines[index].rsplit(None, 4)
        rows.append((name, int(stored), int(inflated), int(offset), codec))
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
    vendor = branding["vendor"]
    if vendor is not None:
        assert vendor["damaged"] is False
        if vendor["instanceName"] is not None:
            lines.append("instance name: " + vendor["instanceName"])
        if vendor["workDirectoryName"] is not None:
            lines.append("work directory name: " + vendor["workDirectoryName"])
        for row in vendor["texts"]:
            language = "" if row["language"] is None else " (%s)" % row["language"]
            for field in ("caption", "message"):
                if row[field] is not None:
                    lines.append("%s%s: %s" % (field, language, row[field]))
        options = [name for name, key in (("pass arguments", "passArguments"), ("wait", "wait"))
                   if vendor[key]]
        if options:
            lines.append("deployment options: " + ", ".join(options))
    return lines


def check(name, signed=True, bad_row=None, problem=None):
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
        assert [(r["name"], r["storedSize"], r["inflatedSize"], r["offset"], r["codec"] or "-")
                for r in document["rows"]] == rows, (name, document["rows"], rows)
        assert (len(document["rows"]), document["storedSize"], document["inflatedSize"],
                document["imageSize"]) == totals, (name, totals)
        assert branding_lines(document["branding"]) + [document["signature"]["text"]] == rest, \
            (name, rest)
        signature = document["signature"]
        assert signature["state"] == ("signed" if signed else "unsigned"), signature
        assert signature["payloadSigned"] is signed
        assert (signature["tableSize"] or 0) > 0 if signed else signature["tableSize"] is None
    assert "verified" not in listed and "result" not in listed["rows"][0]
    assert verified["verified"] is (bad_row is None)
    for index, row in enumerate(verified["rows"]):
        if index == bad_row:
            assert row["result"] == "bad" and problem in row["problem"], (name, row)
            assert problem.encode() in err, err
        else:
            assert row["result"] == "ok" and row["problem"] is None, (name, row)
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
listed = check("BrandedSigned.exe")
assert {row["codec"] for row in listed["rows"]} == {"zlib"}, listed["rows"]
branding = listed["branding"]
assert branding["executionLevel"] == "asInvoker"
assert branding["fileVersion"] == "2.0.0.1"
assert branding["strings"]["CompanyName"] == "Vendor Ltd"
assert branding["vendor"] is None
data = bytearray(open(original, "rb").read())

damaged = bytearray(data)
row = directory_row(damaged, 1)
offset, stored = struct.unpack_from("<II", damaged, row)
damaged[offset + stored - 1] ^= 1
open(os.path.join(work, "JsonDamagedUnsigned.exe"), "wb").write(damaged)
# Signed again over the damage, so that verify reads the rows; the signature no longer
# matches the damaged file before that.
status, _, err = run("verify", "--json", "JsonDamagedUnsigned.exe")
assert status == 1 and b"the signature does not match the file" in err, err
subprocess.run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem",
                "-in", "JsonDamagedUnsigned.exe", "-out", "JsonDamaged.exe"],
               cwd=work, check=True, capture_output=True)
check("JsonDamaged.exe", True, 1, "its stream is damaged (zlib: incorrect data check)")

status, _, err = run("-o", "JsonVendor.exe", "--launcher", "InstallerSigned.exe",
                     "--caption", "Acme Setup", "--message-for", "de", "Es ging nicht.",
                     "--message", "It failed.", "--instance-name", "Acme Instance",
                     "--work-directory-name", "Acme Setup - ", "payload/readme.txt")
assert status == 0, err
vendor = check("JsonVendor.exe", signed=False)["branding"]["vendor"]
assert vendor["instanceName"] == "Acme Instance", vendor
assert vendor["workDirectoryName"] == "Acme Setup - ", vendor
texts = {row["language"]: (row["caption"], row["message"]) for row in vendor["texts"]}
assert texts == {None: ("Acme Setup", "It failed."), "de": (None, "Es ging nicht.")}, texts
assert vendor["passArguments"] is False and vendor["wait"] is False, vendor

for options, expected in ((["--wait"], (False, True)),
                          (["--pass-arguments", "--wait"], (True, True))):
    status, _, err = run("-o", "JsonDeploy.exe", "--launcher", "InstallerSigned.exe", *options,
                         "payload/readme.txt")
    assert status == 0, err
    vendor = check("JsonDeploy.exe", signed=False)["branding"]["vendor"]
    assert (vendor["passArguments"], vendor["wait"]) == expected, (options, vendor)
    assert vendor["instanceName"] is None and vendor["texts"] == [], vendor
    status, out, err = run("verify", "JsonDeploy.exe")
    shown = "deployment options: " + ("pass arguments, wait" if expected[0] else "wait")
    assert status == 0 and shown in out.splitlines(), (options, status, out, err)

status, _, err = run("-o", "JsonXz.exe", "--launcher", "InstallerSigned.exe", "--codec", "xz",
                     "payload/readme.txt")
assert status == 0, err
assert [row["codec"] for row in check("JsonXz.exe", signed=False)["rows"]] == ["xz"]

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
