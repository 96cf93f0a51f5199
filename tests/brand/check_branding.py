#!/usr/bin/python3
"""Brands the built Installer.exe with stagelift-pack and reads every output back.

For each case of the table below it packs the same payload (the e2e recorder stored as
setup.exe, a block of noise and a text file) with the case's branding options, then
reads the output with pefile: no warning that the unbranded launcher does not have, a
valid checksum over the whole file (the image and the payload behind it), every section but the resources and the base relocations
unchanged, the icon images byte for byte those of the .ico file, the version strings and
fixed versions and the manifest's level exactly what was asked and everything else as
the unbranded launcher has it. At the end every output, and the unbranded one, is run
under Wine by e2e_branded_setup_runner, which checks that the files come out byte for
byte and the program starts.

The .ico files are written here: BMP images of 8 and 32 bits, a 256x256 PNG image, and
an icon larger than the launcher's whole resource section.

The unbranded launcher packed with one worker and with several must give the same bytes,
its checksum valid too. A second pack of one case must give the same bytes, and `list` must show the icon
sizes, the versions, the strings, the level and the vendor texts. A launcher whose vendor
texts resource was damaged afterwards is refused by `verify` and shown as damaged by
`list`.

Usage: check_branding.py WINE_RUN PREFIX PACKER INSTALLER RECORDER RUNNER WORK_DIR
(PACKER and RUNNER are Windows programs, run under WINE_RUN PREFIX.) Exits 0 when every
check passes; prints each problem and exits 1 otherwise. Needs Debian's python3-pefile.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res"))
from check_resources import VersionStrings  # noqa: E402

ResourceIcon = 3
ResourceGroupIcon = 14
ResourceVersion = 16
ResourceManifest = 24
ResourceData = 10
BrandedTypes = {ResourceIcon, ResourceGroupIcon, ResourceVersion, ResourceManifest, ResourceData}


def VendorTexts(instance, directory, rows):
    """The vendor texts resource as the launcher reads it: "SLvt", format 1, the row
    count, then length-prefixed, NUL-terminated UTF-8 fields."""
    def Field(text):
        data = text.encode("utf-8")
        return struct.pack("<H", len(data)) + data + b"\0"
    data = b"SLvt" + struct.pack("<HH", 1, len(rows)) + Field(instance) + Field(directory)
    for language, caption, message in rows:
        data += Field(language) + Field(caption) + Field(message)
    return data


# --- .ico files ------------------------------------------------------------------------

def Stride(bits, width):
    return (bits * width + 31) // 32 * 4


def BitmapImage(size, bits, seed):
    """An icon bitmap: BITMAPINFOHEADER of twice the height, palette, pixels, mask."""
    rng = random.Random(seed)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = b""
    if bits == 8:
        palette = bytes(rng.randrange(256) if i % 4 != 3 else 0 for i in range(256 * 4))
    pixels = bytearray()
    for y in range(size):
        row = bytearray()
        for x in range(size):
            if bits == 8:
                row.append((x * 7 + y * 3 + seed) % 256)
            else:
                row += bytes((rng.randrange(256), rng.randrange(256), (x ^ y) % 256,
                              rng.randrange(1, 256)))
        row += bytes(Stride(bits, size) - len(row))
        pixels += row
    mask = bytes(Stride(1, size) * size)
    return header + palette + bytes(pixels) + mask


def PngImage(size):
    """A PNG of `size` x `size` RGBA pixels, a smooth picture that compresses well."""
    def Chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes((x % 256, y % 256, (x + y) // 2 % 256, 255))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header) +
            Chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + Chunk(b"IEND", b""))


def IconFile(images):
    """An .ico file of [(size, bits, bytes)]."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data),
                               offset)
        offset += len(data)
    return header + entries + b"".join(data for _, _, data in images)


def IconImages(data):
    """[(size, bits, bytes)] of an .ico file."""
    _, _, count = struct.unpack_from("<HHH", data)
    images = []
    for i in range(count):
        width, _, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, bits, data[offset:offset + length]))
    return images


# --- reading an output back -------------------------------------------------------------

def Resources(pe):
    """{(type, name, language): bytes} of every resource."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for nameEntry in typeEntry.directory.entries:
            for language in nameEntry.directory.entries:
                name = nameEntry.id if nameEntry.id is not None else str(nameEntry.name)
                kind = typeEntry.id if typeEntry.id is not None else str(typeEntry.name)
                found[(kind, name, language.id)] = pe.get_data(
                    language.data.struct.OffsetToData, language.data.struct.Size)
    return found


def IconGroup(resources):
    """[(size, height, bits, length, id)] of the first icon group."""
    groups = sorted(key for key in resources if key[0] == ResourceGroupIcon)
    if not groups:
        return None
    data = resources[groups[0]]
    _, _, count = struct.unpack_from("<HHH", data)
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, length, iconId = struct.unpack_from("<BBBBHHIH", data,
                                                                          6 + 14 * i)
        entries.append((width or 256, height or 256, bits, length, iconId))
    return entries


def FixedVersions(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    def Dotted(high, low):
        return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    return (Dotted(fixed.FileVersionMS, fixed.FileVersionLS),
            Dotted(fixed.ProductVersionMS, fixed.ProductVersionLS))


def ManifestLevel(resources):
    data = resources.get((ResourceManifest, 1, 0x409))
    if data is None:
        manifests = [v for k, v in resources.items() if k[0] == ResourceManifest and k[1] == 1]
        if not manifests:
            return None
        data = manifests[0]
    root = ElementTree.fromstring(data)
    for element in root.iter():
        if element.tag.split("}")[-1] == "requestedExecutionLevel":
            return element.get("level")
    return "(none)"


class Output:
    """One packed launcher read back: the whole file, its image, pefile's view of it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        payloadStart, _, _, magic = struct.unpack_from("<IIII", self.data, len(self.data) - 16)
        if magic != 0x6B506E4C:
            raise ValueError("%s ends in no payload trailer" % path)
        self.image = self.data[:payloadStart]
        self.pe = pefile.PE(data=self.image)
        self.resources = Resources(self.pe)

    def ChecksumProblem(self):
        """What is wrong with the checksum over the whole file, or None."""
        whole = pefile.PE(data=self.data, fast_load=True)
        if whole.verify_checksum():
            return None
        return "the checksum 0x%x is not that of the whole file (0x%x)" % (
            whole.OPTIONAL_HEADER.CheckSum, whole.generate_checksum())

    def Section(self, name):
        for section in self.pe.sections:
            if section.Name.rstrip(b"\0") == name:
                return section
        return None


def Compare(case, branded, plain, icon, strings, versions, level, output, vendor):
    """Every way `branded` differs from what was asked, compared with `plain`."""
    problems = []
    pe = branded.pe
    warnings = set(pe.get_warnings()) - set(plain.pe.get_warnings())
    problems += ["pefile warns: %s" % w for w in sorted(warnings)]
    if branded.ChecksumProblem():
        problems.append(branded.ChecksumProblem())

    # Sections: all but the resources and the relocations as they were.
    for old in plain.pe.sections:
        name = old.Name.rstrip(b"\0")
        new = branded.Section(name)
        if new is None:
            problems.append("section %s is gone" % name)
            continue
        if name not in (b".rsrc", b".reloc"):
            same = (new.VirtualAddress, new.Misc_VirtualSize, new.PointerToRawData,
                    new.SizeOfRawData) == (old.VirtualAddress, old.Misc_VirtualSize,
                                            old.PointerToRawData, old.SizeOfRawData)
            if not same or new.get_data() != old.get_data():
                problems.append("section %s changed" % name)
    rsrc, reloc = branded.Section(b".rsrc"), branded.Section(b".reloc")
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    resourceDirectory = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    relocDirectory = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if (resourceDirectory.VirtualAddress, resourceDirectory.Size) != (rsrc.VirtualAddress,
                                                                       rsrc.Misc_VirtualSize):
        problems.append("the resource directory does not cover the resource section")
    plainReloc = plain.Section(b".reloc")
    relocLength = plainReloc.Misc_VirtualSize
    if reloc.get_data()[:relocLength] != plainReloc.get_data()[:relocLength]:
        problems.append("the base relocations changed")
    if relocDirectory.VirtualAddress != reloc.VirtualAddress or relocDirectory.Size != \
            plain.pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size:
        problems.append("the base relocation directory does not point at .reloc")
    if reloc.VirtualAddress < rsrc.VirtualAddress + rsrc.Misc_VirtualSize or \
            reloc.PointerToRawData < rsrc.PointerToRawData + rsrc.SizeOfRawData:
        problems.append(".reloc overlaps the resources")
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    end = max(s.VirtualAddress + s.Misc_VirtualSize for s in pe.sections)
    if pe.OPTIONAL_HEADER.SizeOfImage != (end + alignment - 1) // alignment * alignment:
        problems.append("SizeOfImage is 0x%x" % pe.OPTIONAL_HEADER.SizeOfImage)
    if len(branded.image) != reloc.PointerToRawData + reloc.SizeOfRawData:
        problems.append("the image does not end with .reloc")

    # Resources other than the branded ones: unchanged.
    for key, data in plain.resources.items():
        if key[0] not in BrandedTypes and branded.resources.get(key) != data:
            problems.append("resource %s changed" % (key,))

    # The icon.
    group = IconGroup(branded.resources)
    icons = {k[1]: v for k, v in branded.resources.items() if k[0] == ResourceIcon}
    if icon is None:
        if group != IconGroup(plain.resources) or icons != {
                k[1]: v for k, v in plain.resources.items() if k[0] == ResourceIcon}:
            problems.append("the icon changed")
    else:
        expected = IconImages(icon)
        if group is None or len(group) != len(expected):
            problems.append("the icon group lists %s, the .ico has %d images" %
                            (group, len(expected)))
        else:
            for (size, bits, data), entry in zip(expected, group):
                width, height, groupBits, length, iconId = entry
                what = "icon %dx%d %d bpp" % (size, size, bits)
                if (width, height, groupBits, length) != (size, size, bits, len(data)):
                    problems.append("%s: the group says %dx%d %d bpp, %d bytes" %
                                    (what, width, height, groupBits, length))
                if icons.get(iconId) != data:
                    problems.append("%s: image %d is not the .ico's image" % (what, iconId))
            if sorted(icons) != sorted(entry[4] for entry in group):
                problems.append("icon images %s besides the group's" % sorted(icons))

    # The version record. Once branded, it keeps none of the launcher's strings that
    # name its maker or product, only its version numbers, unless the vendor gives them.
    want = VersionStrings(plain.pe)
    if strings or versions:
        want = {k: v for k, v in want.items() if k in ("FileVersion", "ProductVersion")}
    want.update(strings)
    if strings or versions:
        # A branded record names the output, not Installer.exe.
        if "OriginalFilename" not in strings:
            want["OriginalFilename"] = output
        if "InternalName" not in strings:
            want["InternalName"] = os.path.splitext(output)[0]
    fileVersion, productVersion = FixedVersions(plain.pe)
    if versions.get("file"):
        fileVersion = versions["file"]
        if "FileVersion" not in strings:
            want["FileVersion"] = fileVersion
    if versions.get("product"):
        productVersion = versions["product"]
        if "ProductVersion" not in strings:
            want["ProductVersion"] = productVersion
    got = VersionStrings(pe)
    if got != want:
        problems.append("version strings %s, not %s" % (got, want))
    if strings or versions:
        ours = {k: v for k, v in VersionStrings(plain.pe).items()
                if k not in ("FileVersion", "ProductVersion")}
        for name, value in got.items():
            if name not in strings and (value in ours.values() or "Quenvarl" in value):
                problems.append("the record keeps the launcher's %s: %r" % (name, value))
    if FixedVersions(pe) != (fileVersion, productVersion):
        problems.append("fixed versions %s, not %s" % (FixedVersions(pe),
                                                       (fileVersion, productVersion)))
    plainFixed, fixed = plain.pe.VS_FIXEDFILEINFO[0], pe.VS_FIXEDFILEINFO[0]
    for field in ("Signature", "StrucVersion", "FileFlagsMask", "FileFlags", "FileOS",
                  "FileType", "FileSubtype", "FileDateMS", "FileDateLS"):
        if getattr(fixed, field) != getattr(plainFixed, field):
            problems.append("fixed field %s changed" % field)

    # The manifest: the level asked for, and otherwise the very text it had.
    plainLevel = ManifestLevel(plain.resources)
    wantLevel = level if level else plainLevel
    if ManifestLevel(branded.resources) != wantLevel:
        problems.append("execution level %s, not %s" % (ManifestLevel(branded.resources),
                                                        wantLevel))
    plainManifest = plain.resources.get((ResourceManifest, 1, 0x409))
    if plainManifest is not None and level:
        expected = plainManifest.replace(b'level="%s"' % plainLevel.encode(),
                                         b'level="%s"' % level.encode())
        if branded.resources.get((ResourceManifest, 1, 0x409)) != expected:
            problems.append("the manifest changed beyond its level")

    # The vendor texts: exactly the bytes asked for, in the neutral language, and no
    # other such resource; none without the options. (RT_RCDATA 2, the launcher's
    # features, is the launcher's own and stays.)
    data = {k: v for k, v in branded.resources.items() if k[0] == ResourceData and k[1] != 2}
    if data != ({(ResourceData, 1, 0): vendor} if vendor is not None else {}):
        problems.append("vendor texts %s, not %r" % (data, vendor))
    return ["%s: %s" % (case, p) for p in problems]


def PackWarnings(case, text, strings, versions, plain, vendorNames):
    """What is wrong with the warnings pack printed for a branded launcher: it names the
    version strings kept from the launcher, and warns of the instance and work directory
    names every launcher that keeps them shares, unless the vendor gave them."""
    problems = []
    own = VersionStrings(plain.pe)
    kept = []
    if strings or versions:
        kept = [(name, own[name]) for name, given in (("FileVersion", versions.get("file")),
                                                      ("ProductVersion", versions.get("product")))
                if not given and name not in strings and name in own]
    if kept:
        expected = "the version record keeps the launcher's " + " and ".join(
            '%s "%s"' % item for item in kept)
        if expected not in text:
            problems.append("pack does not say %r:\n%s" % (expected, text))
    elif "the version record keeps" in text:
        problems.append("pack names kept strings where none are:\n" + text)
    for option in ("--instance-name NAME", "--work-directory-name NAME"):
        if (option in text) == vendorNames:
            problems.append("pack %s %s:\n%s" % ("names" if vendorNames else "does not name",
                                                  option, text))
    return ["%s: %s" % (case, p) for p in problems]


def WindowsPath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(argv):
    if len(argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    wineRun, prefix, packer, installer, recorder, runner, work = argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "files"))

    def Write(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        return os.path.join(work, name)

    shutil.copyfile(recorder, os.path.join(work, "files", "setup.exe"))
    Write("files/data.bin", random.Random(5).randbytes(200000))
    Write("files/readme.txt", b"Read me.\r\n")
    files = [WindowsPath(os.path.join(work, "files", name))
             for name in ("setup.exe", "data.bin", "readme.txt")]

    small = IconFile([(16, 8, BitmapImage(16, 8, 1)), (32, 32, BitmapImage(32, 32, 2))])
    png = IconFile([(256, 32, PngImage(256)), (48, 32, BitmapImage(48, 32, 3))])
    large = IconFile([(256, 32, BitmapImage(256, 32, 4)), (128, 32, BitmapImage(128, 32, 5))])
    icons = {"small.ico": small, "png.ico": png, "large.ico": large}
    for name, data in icons.items():
        Write(name, data)

    def Pack(output, options):
        args = [wineRun, prefix, packer, "-o", WindowsPath(os.path.join(work, output)),
                "--launcher", WindowsPath(installer)] + options + ["--"] + files
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return run.returncode, run.stdout.decode("utf-8", "replace")

    status, text = Pack("plain.exe", [])
    if status != 0:
        print("the unbranded pack failed: %s" % text)
        return 1
    plain = Output(os.path.join(work, "plain.exe"))
    problems = []
    if plain.ChecksumProblem():
        problems.append("unbranded: " + plain.ChecksumProblem())
    for jobs in ("1", "3"):
        status, text = Pack("jobs%s.exe" % jobs, ["--jobs", jobs])
        with open(os.path.join(work, "jobs%s.exe" % jobs), "rb") as f:
            if status != 0 or f.read() != plain.data:
                problems.append("--jobs %s: other bytes than the unbranded pack: %s" % (jobs, text))

    strings = {"CompanyName": "Acme Tools", "FileDescription": "Acme Setup",
               "Comments": "Made with care", "LegalTrademarks": "Acme is a mark"}
    cases = [
        ("icon only", "small.ico", {}, {}, None),
        ("strings only", None, strings, {}, None),
        ("versions only", None, {}, {"file": "2.5.0.17", "product": "2.5.0.0"}, None),
        ("level only", None, {}, {}, "asInvoker"),
        ("all together", "small.ico", dict(strings, FileVersion="2.5 (beta)"),
         {"file": "2.5.0.18", "product": "2.5.0.0"}, "highestAvailable"),
        ("png 256x256", "png.ico", {}, {}, None),
        ("icon larger than the old section", "large.ico", {}, {}, "requireAdministrator"),
        ("vendor texts", None, {}, {}, None),
    ]
    vendorOptions = ["--caption", "Acme Setup", "--message", "Acme Setup could not start.",
                     "--caption-for", "de", "Acme Installation",
                     "--message-for", "ja-JP", "セットアップを開始できませんでした。",
                     "--instance-name", "Acme Setup 2.5", "--work-directory-name", "Acme - "]
    vendorBytes = VendorTexts("Acme Setup 2.5", "Acme - ",
                              [("", "Acme Setup", "Acme Setup could not start."),
                               ("de", "Acme Installation", ""),
                               ("ja-JP", "", "セットアップを開始できませんでした。")])
    outputs = [WindowsPath(os.path.join(work, "plain.exe"))]
    plainRsrc = plain.Section(b".rsrc")
    for number, (case, icon, caseStrings, versions, level) in enumerate(cases):
        options = []
        if icon:
            options += ["--icon", WindowsPath(os.path.join(work, icon))]
        for name, value in caseStrings.items():
            options += ["--version-string", "%s=%s" % (name, value)]
        if versions.get("file"):
            options += ["--file-version", versions["file"]]
        if versions.get("product"):
            options += ["--product-version", versions["product"]]
        if level:
            options += ["--execution-level", level]
        vendor = None
        if case == "vendor texts":
            options += vendorOptions
            vendor = vendorBytes
        output = "case%d.exe" % number
        status, text = Pack(output, options)
        if status != 0:
            problems.append("%s: stagelift-pack failed: %s" % (case, text.strip()))
            continue
        problems += PackWarnings(case, text, caseStrings, versions, plain, vendor is not None)
        branded = Output(os.path.join(work, output))
        problems += Compare(case, branded, plain, icons.get(icon), caseStrings, versions, level,
                            output, vendor)
        if icon == "large.ico":
            rsrc, reloc = branded.Section(b".rsrc"), branded.Section(b".reloc")
            if rsrc.SizeOfRawData <= plainRsrc.SizeOfRawData or \
                    reloc.VirtualAddress <= plain.Section(b".reloc").VirtualAddress:
                problems.append("%s: the section did not grow past .reloc" % case)
        if case == "all together":
            # The same inputs give the same bytes (the output's name is in the record).
            os.makedirs(os.path.join(work, "again"), exist_ok=True)
            status, text = Pack(os.path.join("again", output), options)
            with open(os.path.join(work, "again", output), "rb") as f:
                if status != 0 or f.read() != branded.data:
                    problems.append("%s: a second pack gives other bytes" % case)
        outputs.append(WindowsPath(os.path.join(work, output)))
        print("%s: %d bytes, .rsrc %d bytes" % (case, len(branded.data),
                                               branded.Section(b".rsrc").SizeOfRawData))

    # list shows what was asked.
    for number, lines in ((4, ["icon: 16x16 8 bpp, 32x32 32 bpp\n", "file version: 2.5.0.18\n",
                               "product version: 2.5.0.0\n", "CompanyName: Acme Tools\n",
                               "FileVersion: 2.5 (beta)\n", "ProductVersion: 2.5.0.0\n",
                               "execution level: highestAvailable\n"]),
                          (5, ["icon: 256x256 32 bpp PNG, 48x48 32 bpp\n"]),
                          (7, ["instance name: Acme Setup 2.5\n", "work directory name: Acme - \n",
                               "caption: Acme Setup\n", "message: Acme Setup could not start.\n",
                               "caption (de): Acme Installation\n",
                               "message (ja-JP): セットアップを開始できませんでした。\n"])):
        run = subprocess.run([wineRun, prefix, packer, "list",
                              WindowsPath(os.path.join(work, "case%d.exe" % number))],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        for line in lines:
            if run.returncode != 0 or line not in text:
                problems.append("%s: list does not say %r:\n%s" % (cases[number][0], line, text))

    # A damaged vendor texts resource: the format version 1 becomes 9.
    with open(os.path.join(work, "case7.exe"), "rb") as f:
        damaged = bytearray(f.read())
    at = damaged.find(b"SLvt\x01\x00")
    if at < 0:
        problems.append("vendor texts: the resource's bytes are not in case7.exe")
    else:
        damaged[at + 4] = 9
        Write("damaged.exe", bytes(damaged))
        for command, status, line in (("verify", 1, "vendor texts resource is damaged"),
                                      ("list", 0, "vendor texts: damaged")):
            run = subprocess.run([wineRun, prefix, packer, command,
                                  WindowsPath(os.path.join(work, "damaged.exe"))],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            text = run.stdout.decode("utf-8", "replace")
            if run.returncode != status or line not in text:
                problems.append("damaged vendor texts: %s exits %d and says:\n%s" %
                                (command, run.returncode, text))

    env = dict(os.environ, STAGELIFT_BRANDED_SETUPS=";".join(outputs),
               STAGELIFT_BRANDED_FILES=WindowsPath(os.path.join(work, "files")))
    run = subprocess.run([wineRun, prefix, runner], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    if run.returncode != 0:
        problems.append("under Wine: %s" % run.stdout.decode("utf-8", "replace"))
    for problem in problems:
        print(problem)
    if not problems:
        print("%d branded launchers read back and ran" % len(cases))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
