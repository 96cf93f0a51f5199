#!/usr/bin/python3
"""Checks a built Installer.exe: its image kind, its imports and its resources.

The file must be a PE32 image for i386 with the GUI subsystem, importing only system
libraries; its first icon group must hold exactly four images (16x16, 32x32 and 48x48
with 256 colours, 96x96 with 32 bits per pixel), each a well-formed icon bitmap with a
visible picture; its version record must name "Installer" and "Installer.exe". Given
the .ico file as well, every image must be the very bytes of that file's image.

Usage: check_resources.py INSTALLER_EXE [ICON_FILE]
Prints what it found and exits 0, or prints each problem and exits 1.
Needs Debian's python3-pefile, so run it with /usr/bin/python3.
"""

import struct
import sys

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
        problems += CheckBitmap(what, size, bits, data)
        if expected is not None and expected.get((size, bits)) != data:
            problems.append("%s: differs from the image in %s" % (what, iconFile))
    if sorted(seen) != sorted(ExpectedImages):
        problems.append("icon group %s holds %s, not %s" % (groupId, seen, ExpectedImages))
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


def Problems(exePath, iconFile=None):
    """Every problem found in the executable, an empty list when there is none."""
    try:
        pe = pefile.PE(exePath)
    except pefile.PEFormatError as error:
        return ["not a PE image: %s" % error]
    return CheckImageKind(pe) + CheckImports(pe) + CheckIcon(pe, iconFile) + CheckVersion(pe)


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
    print("PE32 i386 GUI; imports %s" % ", ".join(ImportedLibraries(pe)))
    print("icon: %s" % ", ".join("%dx%d %d bpp" % (s, s, b) for s, b in ExpectedImages))
    print("version: %s" % ", ".join("%s=%s" % item for item in sorted(VersionStrings(pe).items())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
