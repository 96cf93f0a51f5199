#!/usr/bin/python3
"""Shows that check_resources.py notices faults: it finds nothing wrong with the built
Installer.exe, and in copies of it with one fault each it reports exactly that fault.

Usage: check_resources_faults.py INSTALLER_EXE ICON_FILE
"""

import os
import struct
import sys
import tempfile
import zlib

import pefile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_resources  # noqa: E402


def Utf16(text):
    return text.encode("utf-16-le")


def PatchField(structure, field, packing, value):
    def Patch(pe, data):
        offset = getattr(pe, structure).get_field_absolute_offset(field)
        struct.pack_into(packing, data, offset, value)
    return Patch


def ReplaceOnce(old, new):
    def Patch(pe, data):
        assert len(old) == len(new)
        offset = data.find(old)
        assert offset >= 0 and data.find(old, offset + 1) < 0, old
        data[offset:offset + len(old)] = new
    return Patch


def ManifestDependency(identity):
    """Puts a dependency on the assembly `identity` in the place of the manifest's
    compatibility section, padded with blanks to the same length."""
    def Patch(pe, data):
        start = data.find(b"<compatibility")
        end = data.find(b"</compatibility>", start) + len(b"</compatibility>")
        dependency = (b"<dependency><dependentAssembly>" + identity +
                      b"</dependentAssembly></dependency>")
        assert start >= 0 and len(dependency) <= end - start
        data[start:end] = dependency.ljust(end - start)
    return Patch


def VersionValue(key, value):
    """Overwrites the start of the version string's value, which follows its key, the
    key's terminator and the padding to a 4-byte boundary."""
    def Patch(pe, data):
        offset = data.find(Utf16(key + "\0"))
        assert offset >= 0, key
        offset += len(Utf16(key + "\0"))
        while data[offset:offset + 2] == b"\0\0":
            offset += 2
        data[offset:offset + len(Utf16(value))] = Utf16(value)
    return Patch


def ImportName(pe, name):
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.lower() == name:
            return pe.get_offset_from_rva(entry.struct.Name)
    raise AssertionError("no import of %s" % name)


def RenameImport(name, newName):
    def Patch(pe, data):
        offset = ImportName(pe, name)
        data[offset:offset + len(newName)] = newName
    return Patch


def IconImage(pe, size):
    """File offset of the icon resource holding the size's image."""
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id != check_resources.ResourceIcon:
            continue
        for nameEntry in typeEntry.directory.entries:
            entry = nameEntry.directory.entries[0].data.struct
            offset = pe.get_offset_from_rva(entry.OffsetToData)
            if struct.unpack_from("<i", pe.__data__, offset + 4)[0] == size:
                return offset
    raise AssertionError("no %dx%d icon image" % (size, size))


def PngIcon(pe):
    """File offset of the icon resource that is a PNG image."""
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id != check_resources.ResourceIcon:
            continue
        for nameEntry in typeEntry.directory.entries:
            entry = nameEntry.directory.entries[0].data.struct
            offset = pe.get_offset_from_rva(entry.OffsetToData)
            if pe.__data__[offset:offset + 8] == check_resources.PngSignature:
                return offset
    raise AssertionError("no PNG icon image")


def PngHeader(field, value):
    """Sets a byte of the PNG image's IHDR chunk (0: the width's lowest byte ... 9: the
    colour type) and gives the chunk its right CRC again, so only the field is wrong."""
    def Patch(pe, data):
        header = PngIcon(pe) + 8 + 8
        data[header + field] = value
        crc = zlib.crc32(bytes(data[header - 4:header + 13])) & 0xFFFFFFFF
        struct.pack_into(">I", data, header + 13, crc)
    return Patch


def PngPixelByte(pe, data):
    """Flips a byte of the PNG image's compressed pixels, leaving the CRC as it was."""
    idat = data.find(b"IDAT", PngIcon(pe))
    data[idat + 4 + 20] ^= 0x10


def PngPixelsRecompressed(pe, data):
    """Replaces the pixels by fully transparent ones of the right size: a shorter IDAT
    chunk with its right CRC, then an ancillary chunk that fills the rest."""
    start = PngIcon(pe)
    idat = data.find(b"IDAT", start)
    length = struct.unpack_from(">I", data, idat - 4)[0]
    body = zlib.compress(bytes(96 * (4 * 96 + 1)), 9)
    struct.pack_into(">I", data, idat - 4, len(body))
    data[idat + 4:idat + 4 + len(body)] = body
    struct.pack_into(">I", data, idat + 4 + len(body),
                     zlib.crc32(b"IDAT" + body) & 0xFFFFFFFF)
    filler = length - len(body) - 12
    assert filler >= 0
    at = idat + 8 + len(body)
    pad = bytes(filler)
    data[at:at + 12 + filler] = (struct.pack(">I", filler) + b"zzZz" + pad +
                                 struct.pack(">I", zlib.crc32(b"zzZz" + pad) & 0xFFFFFFFF))


def ManifestTypeEntry(pe):
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id == check_resources.ResourceManifest:
            return typeEntry
    raise AssertionError("no manifest")


def ManifestType(newType):
    """Gives the manifest's resource type another number."""
    def Patch(pe, data):
        offset = ManifestTypeEntry(pe).struct.get_file_offset()
        struct.pack_into("<I", data, offset, newType)
    return Patch


def ClearCharacteristic(flag):
    def Patch(pe, data):
        offset = pe.FILE_HEADER.get_field_absolute_offset("Characteristics")
        value = struct.unpack_from("<H", data, offset)[0]
        struct.pack_into("<H", data, offset, value & ~flag)
    return Patch


def GroupEntry(pe, size):
    """File offset of the icon group's entry for the size."""
    for typeEntry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if typeEntry.id != check_resources.ResourceGroupIcon:
            continue
        entry = typeEntry.directory.entries[0].directory.entries[0].data.struct
        offset = pe.get_offset_from_rva(entry.OffsetToData)
        count = struct.unpack_from("<H", pe.__data__, offset + 4)[0]
        for i in range(count):
            if pe.__data__[offset + 6 + 14 * i] == size % 256:
                return offset + 6 + 14 * i
    raise AssertionError("no %dx%d group entry" % (size, size))


def IconPixel(size):
    """Flips the colour index of one pixel in the middle of a paletted image."""
    def Patch(pe, data):
        offset = IconImage(pe, size) + 40 + 1024 + size * (size // 2) + size // 2
        data[offset] ^= 0x01
    return Patch


def GroupWidth(size, width):
    def Patch(pe, data):
        data[GroupEntry(pe, size)] = width
    return Patch


def ClearIconMask(size):
    """Makes every pixel of the paletted image opaque."""
    def Patch(pe, data):
        stride = (size + 31) // 32 * 4
        offset = IconImage(pe, size) + 40 + 1024 + size * size
        data[offset:offset + stride * size] = bytes(stride * size)
    return Patch


Cases = [
    # (what, patch, the problem expected, as a substring)
    ("a console program", PatchField("OPTIONAL_HEADER", "Subsystem", "<H", 3),
     "subsystem is 3"),
    ("built for x86-64", PatchField("FILE_HEADER", "Machine", "<H", 0x8664), "machine is 0x8664"),
    ("a DLL", PatchField("FILE_HEADER", "Characteristics", "<H", 0x2102), "the image is a DLL"),
    ("a library from beside the program", RenameImport(b"msvcrt.dll", b"msvcrx.dll"),
     "imports msvcrx.dll"),
    ("another original file name", ReplaceOnce(Utf16("Installer.exe"), Utf16("Installer.com")),
     "OriginalFilename is 'Installer.com'"),
    ("no product name", ReplaceOnce(Utf16("ProductName"), Utf16("ProductNamf")),
     "version record has no ProductName"),
    ("another file description", VersionValue("FileDescription", "Installed"),
     "FileDescription is 'Installed'"),
    ("another internal name", VersionValue("InternalName", "Uninstall"),
     "InternalName is 'Uninstall'"),
    ("a 24-bit 96x96 image", PngHeader(9, 2), "96x96 32 bpp (id 4): the PNG image has bit "
     "depth 8 and colour type 2"),
    ("a 95-pixel-wide PNG image", PngHeader(3, 95), "the PNG image is 95x96"),
    ("a damaged PNG image", PngPixelByte, "PNG chunk b'IDAT' fails its CRC"),
    ("a PNG image with nothing to see", PngPixelsRecompressed,
     "96x96 32 bpp (id 4): no picture (9216 transparent"),
    ("not large-address-aware", ClearCharacteristic(0x20), "not large-address-aware"),
    ("no manifest", ManifestType(25), "no application manifest"),
    ("a manifest that is not XML", ReplaceOnce(b"</assembly>", b"</assemblx>"),
     "not well-formed XML"),
    ("a manifest asking for no rights",
     ReplaceOnce(b'level="requireAdministrator"', b'level="highestAvailable"    '),
     "level='highestAvailable'"),
    ("a manifest with UI access",
     ReplaceOnce(b'uiAccess="false"', b'uiAccess="true" '), "uiAccess='true'"),
    ("the ANSI code page", ReplaceOnce(b">UTF-8<", b">Latin<"), "activeCodePage is 'Latin'"),
    ("system DPI awareness", ReplaceOnce(b">PerMonitorV2<", b">System      <"),
     "dpiAwareness is 'System'"),
    ("Windows 10 not named", ReplaceOnce(b"8e0f7a12", b"8e0f7a13"), "Windows 10/11"),
    ("a manifest asking for common controls 6", ManifestDependency(
        b'<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" '
        b'version="6.0.0.0" processorArchitecture="x86" publicKeyToken="6595b64144ccf1df" '
        b'language="*"/>'), "depends on other assemblies"),
    ("a 48x48 image listed as 47 wide", GroupWidth(48, 47), "not one of the expected images"),
    ("a 16x16 image without transparency", ClearIconMask(16), "16x16 8 bpp (id 1): no picture"),
    ("a pixel unlike the icon file", IconPixel(32), "32x32 8 bpp (id 2): differs from the image"),
]


def main(argv):
    exePath, iconFile = argv[1], argv[2]
    failures = 0
    problems = check_resources.Problems(exePath, iconFile)
    if problems:
        print("the built launcher itself has problems: %s" % problems)
        failures += 1
    with open(exePath, "rb") as f:
        original = f.read()
    with tempfile.TemporaryDirectory() as scratch:
        for what, patch, expected in Cases:
            data = bytearray(original)
            patch(pefile.PE(data=original), data)
            path = os.path.join(scratch, "Installer.exe")
            with open(path, "wb") as f:
                f.write(data)
            problems = check_resources.Problems(path, iconFile)
            if not any(expected in problem for problem in problems):
                print("FAIL %s: expected a problem with %r, got %s" % (what, expected, problems))
                failures += 1
            else:
                print("ok   %s: %s" % (what, "; ".join(problems)))
    print("%d of %d cases failed" % (failures, len(Cases) + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
