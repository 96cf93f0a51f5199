#!/usr/bin/python3
"""Checks a built Installer.exe: its image kind, its imports and its resources.

The file must be a large-address-aware PE32 image for i386 with the GUI subsystem,
importing only system libraries; its first icon group must hold exactly four images
(16x16, 32x32 and 48x48 with 256 colours, 96x96 with 32 bits per pixel), each a
well-formed icon bitmap or PNG image with a visible picture; its application manifest
(resource type 24, id 1) must be XML that asks for the UTF-8 code page, administrator
rights without UI access and per-monitor DPI awareness (v2), names Windows 7, 8, 8.1
and 10/11, and depends on no other assembly (such as common controls 6); its version
record must name "Installer" and "Installer.exe". Given the .ico file as well, every
image must be the very bytes of that file's image.

Usage: check_resources.py INSTALLER_EXE [ICON_FILE]
Prints what it found and exits 0, or prints each problem and exits 1.
Needs Debian's python3-pefile, so run it with /usr/bin/python3.
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

MachineI386 = 0x14C
MagicPe32 = 0x10B
SubsystemWindowsGui = 2

# Libraries that the loader always takes from the system directory (they are among the
# known DLLs), so none of them can be replaced by a file planted beside the launcher.
SystemLibraries = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
                   "ole32.dll", "msvcrt.dll"}

# (width and height, bits per pixel) of every image the icon must have.
ExpectedImages = [(16, 8), (32, 8), (48, 8), (96, 32)]

ExpectedStrings = {
    "FileDescription": "Installer",
    "InternalName": "Installer",
    "ProductName": "Installer",
    "OriginalFilename": "Installer.exe",
}

ResourceIcon = 3
ResourceGroupIcon = 14
ResourceManifest = 24

PngSignature = b"\x89PNG\r\n\x1a\n"

Assembly = "{urn:schemas-microsoft-com:asm.v1}"
AssemblyV3 = "{urn:schemas-microsoft-com:asm.v3}"
Compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
Settings2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
Settings2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
Settings2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"

# The supportedOS ids of Windows 7, 8, 8.1 and 10/11.
SupportedSystems = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10/11",
}


def RowStride(bits, width):
    return (bits * width + 31) // 32 * 4


def CheckImageKind(pe):
    problems = []
    if pe.FILE_HEADER.Machine != MachineI386:
        problems.append("machine is 0x%04x, not i386 (0x14c)" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Magic != MagicPe32:
        problems.append("optional header magic is 0x%03x, not PE32 (0x10b)" %
                        pe.OPTIONAL_HEADER.Magic)
    if pe.OPTIONAL_HEADER.Subsystem != SubsystemWindowsGui:
        problems.append("subsystem is %d, not the Windows GUI (2)" % pe.OPTIONAL_HEADER.Subsystem)
    if pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]:
        problems.append("the image is a DLL")
    if not (pe.FILE_HEADER.Characteristics &
            pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LARGE_ADDRESS_AWARE"]):
        problems.append("the image is not large-address-aware")
    return problems


def ImportedLibraries(pe):
    """Every library named by the import and the delay-import tables."""
    names = []
    for table in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, table, []):
            names.append(entry.dll.decode("ascii", "replace"))
    return names


def CheckImports(pe):
    names = ImportedLibraries(pe)
    problems = ["imports %s, which is not a system library" % name
                for name in names if name.lower() not in SystemLibraries]
    if not names:
        problems.append("imports nothing (the import table was not found)")
    return problems


def ResourceEntries(pe, resourceType):
    """(id, data) of each resource of the type, in directory order, first language."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    found = []
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id != resourceType:
            continue
        for nameEntry in typeEntry.directory.entries:
            language = nameEntry.directory.entries[0]
            data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
            found.append((nameEntry.id if nameEntry.id is not None else str(nameEntry.name), data))
    return found


def CheckBitmap(what, size, bits, data):
    """Problems of one icon bitmap (BITMAPINFOHEADER, palette, colour bitmap, AND mask)."""
    if len(data) < 40:
        return ["%s: %d bytes, too short for a bitmap header" % (what, len(data))]
    (headerSize, width, height, planes, bitCount, compression, _, _, _, coloursUsed,
     _) = struct.unpack_from("<IiiHHIIiiII", data)
    problems = []
    if (headerSize, width, height, planes, bitCount, compression) != (40, size, 2 * size, 1,
                                                                      bits, 0):
        problems.append("%s: header says %dx%d (height %d), %d bpp, %d planes, compression %d, "
                        "header size %d" % (what, width, height // 2, height, bitCount, planes,
                                            compression, headerSize))
        return problems
    paletteSize = 0
    if bits == 8:
        if coloursUsed not in (0, 256):
            problems.append("%s: %d palette colours, not 256" % (what, coloursUsed))
            return problems
        paletteSize = 256 * 4
    colourBytes = RowStride(bits, size) * size
    maskStride = RowStride(1, size)
    expectedLength = 40 + paletteSize + colourBytes + maskStride * size
    if len(data) != expectedLength:
        problems.append("%s: %d bytes, a %dx%d %d bpp icon bitmap takes %d" %
                        (what, len(data), size, size, bits, expectedLength))
        return problems

    pixels = data[40 + paletteSize:40 + paletteSize + colourBytes]
    mask = data[40 + paletteSize + colourBytes:]
    colours = set()
    transparent = opaque = 0
    for y in range(size):
        for x in range(size):
            if mask[y * maskStride + x // 8] & (0x80 >> (x % 8)):
                transparent += 1
                continue
            if bits == 8:
                index = pixels[y * RowStride(8, size) + x]
                colour = data[40 + 4 * index:40 + 4 * index + 3]
            else:
                colour = pixels[4 * (y * size + x):4 * (y * size + x) + 4]
                if colour[3] == 0:
                    problems.append("%s: pixel (%d, %d) has alpha 0 but is not masked" %
                                    (what, x, y))
                    return problems
            opaque += 1
            colours.add(bytes(colour))
    if transparent == 0 or opaque == 0 or len(colours) < 4:
        problems.append("%s: no picture (%d transparent and %d opaque pixels, %d colours)" %
                        (what, transparent, opaque, len(colours)))
    return problems


def PngChunks(what, data):
    """[(kind, body)] of a PNG file, or a problem (a string) when its framing is broken."""
    if not data.startswith(PngSignature):
        return "%s: not a PNG image" % what
    chunks = []
    offset = len(PngSignature)
    while offset < len(data):
        if offset + 12 > len(data):
            return "%s: a PNG chunk cut short at byte %d" % (what, offset)
        length, kind = struct.unpack_from(">I4s", data, offset)
        body = data[offset + 8:offset + 8 + length]
        if len(body) != length or offset + 12 + length > len(data):
            return "%s: PNG chunk %r runs past the end" % (what, kind)
        crc, = struct.unpack_from(">I", data, offset + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "%s: PNG chunk %r fails its CRC" % (what, kind)
        chunks.append((kind, body))
        offset += 12 + length
    return chunks


def PngRows(data, size):
    """Undoes the PNG filters of 8-bit RGBA scanlines: rows of (r, g, b, a) pixels."""
    stride = 4 * size
    rows = []
    previous = bytearray(stride)
    for y in range(size):
        line = data[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, line = line[0], bytearray(line[1:])
        if kind > 4:
            raise ValueError("row %d has filter %d" % (y, kind))
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            upLeft = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - upLeft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upLeft)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else
                                      up if pb <= pc else upLeft)) & 0xFF
        rows.append([tuple(line[4 * x:4 * x + 4]) for x in range(size)])
        previous = line
    return rows


def CheckPng(what, size, bits, data):
    """Problems of one PNG icon image: decoded, it must be size x size, 8-bit RGBA (32 bits
    per pixel), with a visible picture."""
    chunks = PngChunks(what, data)
    if isinstance(chunks, str):
        return [chunks]
    kinds = [kind for kind, _ in chunks]
    if not kinds or kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or b"IDAT" not in kinds:
        return ["%s: PNG chunks %s, not IHDR ... IDAT ... IEND" % (what, kinds)]
    header = chunks[0][1]
    if len(header) != 13:
        return ["%s: a PNG header of %d bytes" % (what, len(header))]
    width, height, depth, colourType, method, filtering, interlace = struct.unpack(
        ">IIBBBBB", header)
    if (width, height) != (size, size):
        return ["%s: the PNG image is %dx%d" % (what, width, height)]
    if (depth, colourType) != (8, 6) or bits != 32:
        return ["%s: the PNG image has bit depth %d and colour type %d, not 8-bit RGBA "
                "(32 bits per pixel)" % (what, depth, colourType)]
    if (method, filtering, interlace) != (0, 0, 0):
        return ["%s: PNG compression %d, filter method %d, interlace %d" %
                (what, method, filtering, interlace)]
    try:
        pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    except zlib.error as error:
        return ["%s: the PNG pixels do not inflate: %s" % (what, error)]
    if len(pixels) != size * (4 * size + 1):
        return ["%s: the PNG pixels inflate to %d bytes, not %d" %
                (what, len(pixels), size * (4 * size + 1))]
    try:
        rows = PngRows(pixels, size)
    except ValueError as error:
        return ["%s: PNG %s" % (what, error)]
    opaque = [pixel for row in rows for pixel in row if pixel[3] != 0]
    colours = set(pixel[:3] for pixel in opaque)
    if len(opaque) in (0, size * size) or len(colours) < 4:
        return ["%s: no picture (%d transparent and %d opaque pixels, %d colours)" %
                (what, size * size - len(opaque), len(opaque), len(colours))]
    return []


def IconFileImages(path):
    """{(size, bits): image bytes} of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data)
    if kind != 1:
        raise ValueError("%s is not an icon file" % path)
    images = {}
    for i in range(count):
        width, _, _, _, _, bits, length, offset = struct.unpack_from("<BBBBHHII", data,
                                                                     6 + 16 * i)
        images[(width or 256, bits)] = data[offset:offset + length]
    return images


def CheckIcon(pe, iconFile):
    groups = ResourceEntries(pe, ResourceGroupIcon)
    if not groups:
        return ["no icon group"]
    groupId, group = groups[0]
    if len(group) < 6:
        return ["icon group %s: %d bytes, too short" % (groupId, len(group))]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind) != (0, 1) or len(group) != 6 + 14 * count:
        return ["icon group %s is malformed (reserved %d, type %d, %d entries in %d bytes)" %
                (groupId, reserved, kind, count, len(group))]
    icons = dict(ResourceEntries(pe, ResourceIcon))
    expected = IconFileImages(iconFile) if iconFile else None

    problems = []
    seen = []
    for i in range(count):
        width, height, colourCount, _, planes, bits, length, iconId = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        size = width or 256
        what = "icon %dx%d %d bpp (id %d)" % (size, height or 256, bits, iconId)
        seen.append((size, bits))
        if (size, bits) not in ExpectedImages:
            problems.append("%s: not one of the expected images" % what)
            continue
        if height != width or colourCount != 0 or planes != 1:
            problems.append("%s: group entry says height %d, %d colours, %d planes" %
                            (what, height, colourCount, planes))
        data = icons.get(iconId)
        if data is None:
            problems.append("%s: no icon resource with that id" % what)
            continue
        if len(data) != length:
            problems.append("%s: group entry says %d bytes, the resource has %d" %
                            (what, length, len(data)))
        if data.startswith(PngSignature):
            problems += CheckPng(what, size, bits, data)
        else:
            problems += CheckBitmap(what, size, bits, data)
        if expected is not None and expected.get((size, bits)) != data:
            problems.append("%s: differs from the image in %s" % (what, iconFile))
    if sorted(seen) != sorted(ExpectedImages):
        problems.append("icon group %s holds %s, not %s" % (groupId, seen, ExpectedImages))
    return problems


def ManifestSettings(manifest):
    """What the manifest says, as {setting: value}; raises ValueError when it is no XML."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        raise ValueError("the manifest is not well-formed XML: %s" % error)
    if root.tag != Assembly + "assembly":
        raise ValueError("the manifest's root is %s, not an assembly" % root.tag)
    found = {}
    level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" %
                      ((AssemblyV3,) * 4))
    if level is not None:
        found["level"] = level.get("level")
        found["uiAccess"] = level.get("uiAccess")
    found["supportedOS"] = set(element.get("Id", "").lower() for element in root.findall(
        "%scompatibility/%sapplication/%ssupportedOS" % (Compatibility, Compatibility,
                                                          Compatibility)))
    settings = root.find("%sapplication/%swindowsSettings" % (AssemblyV3, AssemblyV3))
    for key, tag in (("activeCodePage", Settings2019 + "activeCodePage"),
                     ("dpiAwareness", Settings2016 + "dpiAwareness"),
                     ("dpiAware", Settings2005 + "dpiAware")):
        element = settings.find(tag) if settings is not None else None
        if element is not None:
            found[key] = (element.text or "").strip()
    found["dependencies"] = set(
        (identity.get("name"), identity.get("version"), identity.get("processorArchitecture"),
         identity.get("publicKeyToken"))
        for identity in root.findall("%sdependency/%sdependentAssembly/%sassemblyIdentity" %
                                     ((Assembly,) * 3)))
    return found


def CheckManifest(pe):
    manifests = dict(ResourceEntries(pe, ResourceManifest))
    if 1 not in manifests:
        return ["no application manifest (resource type 24, id 1)"]
    try:
        found = ManifestSettings(manifests[1])
    except ValueError as error:
        return [str(error)]
    problems = []
    if found.get("level") != "requireAdministrator" or found.get("uiAccess") != "false":
        problems.append("the manifest's requestedExecutionLevel is level=%r uiAccess=%r, not "
                        "requireAdministrator without UI access" %
                        (found.get("level"), found.get("uiAccess")))
    for systemId, system in SupportedSystems.items():
        if systemId not in found["supportedOS"]:
            problems.append("the manifest does not name %s as a supported system" % system)
    if found.get("activeCodePage") != "UTF-8":
        problems.append("the manifest's activeCodePage is %r, not 'UTF-8'" %
                        found.get("activeCodePage"))
    if found.get("dpiAwareness") != "PerMonitorV2":
        problems.append("the manifest's dpiAwareness is %r, not 'PerMonitorV2'" %
                        found.get("dpiAwareness"))
    # A dependent assembly (common controls 6) loads libraries by name when the failure
    # message shows, and a planted copy beside the launcher would win.
    if found["dependencies"]:
        problems.append("the manifest depends on other assemblies: %s" %
                        sorted(found["dependencies"], key=str))
    return problems


def VersionStrings(pe):
    strings = {}
    for fileInfo in getattr(pe, "FileInfo", []):
        for entry in fileInfo:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
    return strings


def DottedVersion(high, low):
    return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


def CheckVersion(pe):
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return ["no version record"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings = VersionStrings(pe)
    problems = []
    for key, value in ExpectedStrings.items():
        if key not in strings:
            problems.append("version record has no %s" % key)
        elif strings[key] != value:
            problems.append("version record: %s is %r, not %r" % (key, strings[key], value))
    for key, high, low in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                           ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        dotted = DottedVersion(high, low)
        if high == 0 and low == 0:
            problems.append("version record: the fixed %s is 0.0.0.0" % key)
        if strings.get(key) != dotted:
            problems.append("version record: %s string is %r, the fixed one %s" %
                            (key, strings.get(key), dotted))
    return problems


def CheckFeatures(pe):
    """The features resource: RT_RCDATA 2, neutral (the packer reads no other language),
    the magic "SLft" and a 32-bit set of bits."""
    found = dict(ResourceEntries(pe, 10)).get(2)
    if found is None:
        return ["no features resource (RT_RCDATA 2)"]
    languages = [language.id for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 if typeEntry.id == 10 for nameEntry in typeEntry.directory.entries
                 if nameEntry.id == 2 for language in nameEntry.directory.entries]
    if languages != [0]:
        return ["features resource in languages %s, not only the neutral one" % languages]
    if len(found) != 8 or found[:4] != b"SLft":
        return ["features resource is %r, not \"SLft\" and 32 bits" % found]
    # Each bit this launcher does: 0 LauncherFeatureXz, 1 LauncherFeatureDeploymentOptions,
    # 2 LauncherFeatureSetupOptions, 4 LauncherFeatureProgressWindow.
    bits = int.from_bytes(found[4:], "little")
    meanings = {0: "xz rows", 1: "the deployment options", 2: "the setup options",
                4: "the progress window"}
    return ["features resource lacks bit %d (%s), which this launcher reads" % (bit, meaning)
            for bit, meaning in meanings.items() if not bits & (1 << bit)]


def Problems(exePath, iconFile=None):
    """Every problem found in the executable, an empty list when there is none."""
    try:
        pe = pefile.PE(exePath)
    except pefile.PEFormatError as error:
        return ["not a PE image: %s" % error]
    return (CheckImageKind(pe) + CheckImports(pe) + CheckIcon(pe, iconFile) +
            CheckManifest(pe) + CheckVersion(pe) + CheckFeatures(pe))


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    problems = Problems(argv[1], argv[2] if len(argv) == 3 else None)
    for problem in problems:
        print("%s: %s" % (argv[1], problem))
    if problems:
        return 1
    pe = pefile.PE(argv[1])
    print("PE32 i386 GUI, large-address-aware; imports %s" %
          ", ".join(ImportedLibraries(pe)))
    print("icon: %s" % ", ".join("%dx%d %d bpp" % (s, s, b) for s, b in ExpectedImages))
    found = ManifestSettings(dict(ResourceEntries(pe, ResourceManifest))[1])
    print("manifest: %s, code page %s, DPI %s, %d systems" %
          (found["level"], found["activeCodePage"], found["dpiAwareness"],
           len(found["supportedOS"])))
    features = dict(ResourceEntries(pe, 10))[2]
    print("features: 0x%08x" % int.from_bytes(features[4:], "little"))
    print("version: %s" % ", ".join("%s=%s" % item for item in sorted(VersionStrings(pe).items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
