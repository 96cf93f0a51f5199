#!/usr/bin/env python3
"""list --json and verify --json, parsed back and held against list's text.

On the branded, signed launcher that sign_prepare.sh made, on copies of it damaged in
one stream (a flipped check byte, signed again) and in one name (a byte that is not UTF-8), and on a
launcher that carries a vendor's texts and names: every row, the totals, the signing
line and the branding list prints appear in the documents with the same values,
verify's document says which row is bad and why, and the name that is not UTF-8 comes
back as valid JSON with its bytes in hexadecimal. DEL and C1 controls come out escaped;
verify --json prints its document, "verified" false with the reason, for every file it
refuses; vendor texts in a language other than neutral are listed with it and refused.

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
            for field, shown in (("caption", "caption"), ("message", "message"),
                                 ("progress", "progress text")):
                if row[field] is not None:
                    lines.append("%s%s: %s" % (shown, language, row[field]))
        options = [name for name, key in (("pass arguments", "passArguments"), ("wait", "wait"))
                   if vendor[key]]
        if options:
            lines.append("deployment options: " + ", ".join(options))
        if vendor["progress"]:
            lines.append("progress window: yes")
        if vendor["program"] is not None:
            lines.append("program: " + vendor["program"])
        if vendor["silentSwitches"]:
            lines.append("silent switches: " +
                         " ".join('"%s"' % switch for switch in vendor["silentSwitches"]))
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
        # The row the launcher starts: marked in the document, named by list.
        started = [i for i, r in enumerate(document["rows"]) if r["program"]]
        assert len(started) <= 1, (name, document["rows"])
        expected = 'the launcher starts nothing: no stored name ends in ".exe"'
        program = document["program"]
        assert (program is None) == (not started), (name, program)
        if started:
            assert (program["row"], program["name"]) == (started[0] + 1, rows[started[0]][0])
            package = program["start"] == "msiexec"
            expected = 'the launcher %s "%s" (row %d%s)%s' % (
                "installs" if package else "starts", rows[started[0]][0], started[0] + 1,
                ", named by --program" if program["named"] else "",
                " through msiexec.exe /i" if package else "")
        assert rest[0] == expected, (name, rest)
        assert branding_lines(document["branding"]) + [document["signature"]["text"]] == rest[1:], \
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
                         "payload/readme.txt", "setup.exe=payload/readme.txt")
    assert status == 0, err
    vendor = check("JsonDeploy.exe", signed=False)["branding"]["vendor"]
    assert (vendor["passArguments"], vendor["wait"]) == expected, (options, vendor)
    assert vendor["instanceName"] is None and vendor["texts"] == [], vendor
    status, out, err = run("verify", "JsonDeploy.exe")
    shown = "deployment options: " + ("pass arguments, wait" if expected[0] else "wait")
    assert status == 0 and shown in out.splitlines(), (options, status, out, err)

# With nothing to wait for, --wait is refused.
status, _, err = run("-o", "JsonNothing.exe", "--launcher", "InstallerSigned.exe", "--wait",
                     "payload/readme.txt")
assert status == 1 and b"nothing to wait for" in err, err

# A package named as the program, and silent switches: the vendor texts' version 3.
status, _, err = run("-o", "JsonPackage.exe", "--launcher", "InstallerSigned.exe",
                     "--pass-arguments", "--wait", "--program", "product.msi", "--silent-switch",
                     "/qn", "--silent-switch", "/quiet", "Product.msi=payload/readme.txt",
                     "setup.exe=payload/readme.txt")
assert status == 0, err
listed = check("JsonPackage.exe", signed=False)
assert listed["program"] == {
    "row": 1, "name": "Product.msi", "named": True, "start": "msiexec",
    "commandLine": '"<system folder>\\msiexec.exe" /i "<work directory>\\Product.msi" '
                   'SETUPEXEDIR="<launcher\'s folder>" SETUPEXENAME="<launcher\'s file name>"'}, \
    listed["program"]
vendor = listed["branding"]["vendor"]
assert vendor["program"] == "Product.msi" and vendor["silentSwitches"] == ["/qn", "/quiet"], vendor

# The progress window and its text: in --json, in verify and in list.
status, _, err = run("-o", "JsonProgress.exe", "--launcher", "InstallerSigned.exe", "--progress",
                     "--progress-text-for", "de", "Wird vorbereitet", "payload/readme.txt",
                     "payload/setup.exe")
assert status == 0, err
vendor = check("JsonProgress.exe", signed=False)["branding"]["vendor"]
assert vendor["progress"] is True and vendor["wait"] is False, vendor
assert [(row["language"], row["progress"]) for row in vendor["texts"]] == \
    [("de", "Wird vorbereitet")], vendor
status, out, err = run("verify", "JsonProgress.exe")
assert status == 0 and "progress window: yes" in out.splitlines(), (status, out, err)
assert not any(line.startswith("deployment options") for line in out.splitlines()), out
status, out, err = run("list", "JsonProgress.exe")
assert status == 0 and "progress text (de): Wird vorbereitet" in out.splitlines(), (out, err)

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


def resource_language_entry(data, type_id, name_id):
    """The file offset of the first language entry of resource `type_id`/`name_id`."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    rva, = struct.unpack_from("<I", data, optional + 96 + 2 * 8)
    for index in range(sections):
        header = optional + optional_size + 40 * index
        address, raw_size, raw = struct.unpack_from("<III", data, header + 12)
        if address <= rva < address + raw_size:
            root = raw + rva - address
    directory = root
    for wanted in (type_id, name_id, None):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for entry in range(directory + 16, directory + 16 + 8 * (named + numbered), 8):
            ident, target = struct.unpack_from("<II", data, entry)
            if wanted is None:
                return entry
            if ident == wanted:
                directory = root + (target & 0x7FFFFFFF)
                break
        else:
            raise AssertionError("no resource %r" % wanted)


# DEL and C1 controls from the file, in a row name and a version string, are escaped in
# the documents as plain list escapes them; they read back as the same text. The file is
# the branded one before signing, whose trailer ends it.
controlled = bytearray(open(os.path.join(work, "Branded.exe"), "rb").read())
row = struct.unpack_from("<I", controlled, len(controlled) - 8)[0]
name = "a\u009b2J\u0085.txt"
controlled[row + 12:row + 76] = name.encode().ljust(64, b"\0")
company = "Vendor Ltd".encode("utf-16-le")
at = controlled.find(company)
assert at > 0
controlled[at:at + len(company)] = "Ve\u009bdor\u007fLtd".encode("utf-16-le")
open(os.path.join(work, "JsonControls.exe"), "wb").write(controlled)
for command in ("list", "verify"):
    result = subprocess.run([pack, command, "--json", "JsonControls.exe"], capture_output=True,
                            cwd=work)
    raw = result.stdout
    assert b"\x7f" not in raw and not any(raw[i] == 0xC2 and 0x80 <= raw[i + 1] <= 0x9F
                                            for i in range(len(raw) - 1)), (command, raw)
    document = json.loads(raw)
    assert document["rows"][0]["name"] == name, document["rows"][0]
    assert document["branding"]["strings"]["CompanyName"] == "Ve\u009bdor\u007fLtd"

# verify --json prints its document when it refuses the file, whatever the reason:
# "verified" false and the reason, which it also prints as its error.
vendor_data = bytearray(open(os.path.join(work, "JsonVendor.exe"), "rb").read())
damaged_vendor = bytearray(vendor_data)
at = damaged_vendor.find(b"SLvt\x01\x00")
damaged_vendor[at + 4] = 9
open(os.path.join(work, "JsonVendorDamaged.exe"), "wb").write(damaged_vendor)
# The vendor texts in German alone, which a German user's loader would find and list
# shows; the launcher reads only a lone neutral copy.
german = bytearray(vendor_data)
struct.pack_into("<I", german, resource_language_entry(german, 10, 1), 0x0407)
open(os.path.join(work, "JsonVendorGerman.exe"), "wb").write(german)
for launcher, reason, opened in (
        ("Appended.exe", "appended after signing", True),
        ("JsonVendorDamaged.exe", "vendor texts resource is damaged", True),
        ("JsonVendorGerman.exe", "not one neutral copy", True),
        ("InstallerSigned.exe", "a launcher without a payload (pack files into it", False)):
    status, out, err = run("verify", "--json", launcher)
    assert status == 1, (launcher, status)
    assert out, (launcher, "verify --json printed nothing")
    document = json.loads(out)
    assert document["file"] == launcher and document["verified"] is False, (launcher, document)
    assert reason in document["problem"] and reason.encode() in err, (launcher, document, err)
    assert (document["signature"] is not None) is opened, (launcher, document)
status, text, _ = run("list", "JsonVendorGerman.exe")
assert status == 0 and "vendor texts (language 0x0407):\n  instance name: Acme Instance\n" in text, \
    text
languages = json.loads(run("list", "--json", "JsonVendorGerman.exe")[1])["branding"]["vendor"]
assert languages["damaged"] is True and \
    [copy["language"] for copy in languages["languages"]] == [0x0407], languages
print("PASS: list --json and verify --json agree with list")
