#!/usr/bin/env python3
"""Draws the launcher's application icon and writes it as res/installer.ico.

The picture is an open carton with a blue arrow lifting out of it, in flat colours.
It is drawn on a 16-unit grid, so the straight edges fall on whole pixels at every
size; only the arrow head's diagonals are smoothed. The file holds four images:
16x16, 32x32 and 48x48 with a 256-colour palette and a transparency (AND) mask, and
96x96 with 32-bit colour and alpha (8-bit RGBA), stored as a PNG image, which Windows
Vista and later read in icons: as a bitmap it would take 37 KB of the launcher's image.

The output is deterministic: running the script again gives the same bytes, and a
test compares the committed icon with a fresh run. Standard library only.

Usage: make_icon.py [OUTPUT]   (default: installer.ico beside this script)
"""

import os
import struct
import sys
import zlib

Outline = (0x2B, 0x21, 0x18)
ArrowLight = (0x4A, 0x9B, 0xF0)
ArrowDark = (0x2A, 0x72, 0xC8)
Interior = (0x6E, 0x42, 0x1E)
BoxFront = (0xD8, 0x96, 0x4A)
BoxSide = (0xB5, 0x74, 0x33)
Rim = (0xF2, 0xC4, 0x82)
BaseColours = [Outline, ArrowLight, ArrowDark, Interior, BoxFront, BoxSide, Rim]

# Pieces painted in order, each a list of (colour, convex polygon in grid units listed
# clockwise on screen) and whether the piece gets a dark outline. The arrow rises from
# the carton's dark inside, and its foot is hidden behind the carton's front.
Pieces = [
    ([(Interior, [(3, 9), (13, 9), (14, 11), (14, 12), (2, 12), (2, 11)])], True),
    ([(ArrowLight, [(8, 1), (13, 6), (3, 6)]),
      (ArrowLight, [(6, 6), (10, 6), (10, 12), (6, 12)]),
      (ArrowDark, [(8, 1), (13, 6), (8, 6)]),
      (ArrowDark, [(8, 6), (10, 6), (10, 12), (8, 12)])], True),
    ([(BoxFront, [(2, 11), (14, 11), (14, 15), (2, 15)]),
      (BoxSide, [(11, 11), (14, 11), (14, 15), (11, 15)]),
      (Rim, [(2, 11), (14, 11), (14, 12), (2, 12)])], True),
]

GridUnits = 16
Samples = 8  # per pixel and axis


def OutlineWidthInUnits(size):
    """Whole pixels, so the outline stays sharp: 1 up to 32x32, 2 at 48x48, 3 at 96x96."""
    return max(1, (size + 16) // 32) * GridUnits / size


def EdgeLines(polygon):
    """Each edge as (a, b, c) with a*x + b*y + c the signed distance, negative inside."""
    lines = []
    for i, (x0, y0) in enumerate(polygon):
        x1, y1 = polygon[(i + 1) % len(polygon)]
        dx, dy = x1 - x0, y1 - y0
        length = (dx * dx + dy * dy) ** 0.5
        # Clockwise on screen (y down): the inside lies to the right of each edge.
        a, b = dy / length, -dx / length
        lines.append((a, b, -(a * x0 + b * y0)))
    return lines


def BoundingLines(polygon):
    """The polygon's bounding box as edge lines: outlines grown from them stay bevelled
    instead of running out into long spikes at sharp corners."""
    xs = [x for x, _ in polygon]
    ys = [y for _, y in polygon]
    return [(-1, 0, min(xs)), (1, 0, -max(xs)), (0, -1, min(ys)), (0, 1, -max(ys))]


def Layers(size):
    """The pieces as (colour, edge lines, grow) layers, each outline below its piece."""
    width = OutlineWidthInUnits(size)
    layers = []
    for shapes, outlined in Pieces:
        if outlined:
            layers += [(Outline, EdgeLines(polygon) + BoundingLines(polygon), width)
                       for _, polygon in shapes]
        layers += [(colour, EdgeLines(polygon), 0.0) for colour, polygon in shapes]
    return layers


def ColourAt(layers, x, y):
    """The colour painted last at the point, or None where nothing is."""
    found = None
    for colour, lines, grow in layers:
        if all(a * x + b * y + c < grow for a, b, c in lines):
            found = colour
    return found


def Render(size):
    """Rows top to bottom of (r, g, b, a) pixels, a from 0 to 255, not premultiplied."""
    layers = Layers(size)
    scale = GridUnits / size
    count = Samples * Samples
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(Samples):
                y = (py + (sy + 0.5) / Samples) * scale
                for sx in range(Samples):
                    x = (px + (sx + 0.5) / Samples) * scale
                    colour = ColourAt(layers, x, y)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = (covered * 255 + count // 2) // count
                row.append(((r + covered // 2) // covered, (g + covered // 2) // covered,
                            (b + covered // 2) // covered, alpha))
        rows.append(row)
    return rows


def Palette():
    """256 colours: black, the base colours, then blends of every pair of them."""
    colours = [(0, 0, 0)] + BaseColours
    pairs = [(p, q) for i, p in enumerate(BaseColours) for q in BaseColours[i + 1:]]
    steps = (256 - len(colours)) // len(pairs) + 1
    for p, q in pairs:
        for k in range(1, steps):
            colours.append(tuple((p[c] * (steps - k) + q[c] * k + steps // 2) // steps
                                 for c in range(3)))
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours


def NearestIndex(palette, colour):
    best, bestDistance = 0, None
    for index, entry in enumerate(palette):
        distance = sum((entry[c] - colour[c]) ** 2 for c in range(3))
        if bestDistance is None or distance < bestDistance:
            best, bestDistance = index, distance
    return best


def RowStride(bits, width):
    return (bits * width + 31) // 32 * 4


def AndMask(rows, size, transparent):
    """The 1-bit mask, bottom row first: a set bit lets the background show."""
    out = bytearray()
    stride = RowStride(1, size)
    for row in reversed(rows):
        line = bytearray(stride)
        for x, pixel in enumerate(row):
            if transparent(pixel):
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def InfoHeader(size, bits, imageBytes, coloursUsed):
    # BITMAPINFOHEADER; an icon's height counts the colour bitmap and the mask.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, imageBytes, 0, 0,
                       coloursUsed, 0)


def PalettedImage(size):
    """An 8-bit DIB: pixels at least half covered take the nearest palette colour."""
    rows = Render(size)
    palette = Palette()
    cache = {}

    def Opaque(pixel):
        return pixel[3] >= 128

    pixels = bytearray()
    stride = RowStride(8, size)
    for row in reversed(rows):
        line = bytearray(stride)
        for x, pixel in enumerate(row):
            if Opaque(pixel):
                key = pixel[:3]
                if key not in cache:
                    cache[key] = NearestIndex(palette, key)
                line[x] = cache[key]
        pixels += line
    mask = AndMask(rows, size, lambda pixel: not Opaque(pixel))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return InfoHeader(size, 8, len(pixels) + len(mask), 256) + table + pixels + mask


def PngChunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def PngFilterRows(rows, size):
    """The scanlines with a filter byte each: per row the filter whose bytes, read as
    signed values, add up to the least (the usual choice, which deflates well)."""
    def Paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

    out = bytearray()
    previous = bytes(4 * size)
    for row in rows:
        line = bytes(v for pixel in row for v in pixel)
        candidates = []
        for kind in range(5):
            filtered = bytearray([kind])
            for i, value in enumerate(line):
                left = line[i - 4] if i >= 4 else 0
                up = previous[i]
                upLeft = previous[i - 4] if i >= 4 else 0
                predictor = (0, left, up, (left + up) // 2, Paeth(left, up, upLeft))[kind]
                filtered.append((value - predictor) & 0xFF)
            cost = sum(v if v < 128 else 256 - v for v in filtered[1:])
            candidates.append((cost, kind, filtered))
        out += min(candidates)[2]
        previous = line
    return bytes(out)


def PngImage(size):
    """A PNG image of 8-bit RGBA pixels (32 bits per pixel), alpha not premultiplied."""
    rows = Render(size)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + PngChunk(b"IHDR", header) +
            PngChunk(b"IDAT", zlib.compress(PngFilterRows(rows, size), 9)) +
            PngChunk(b"IEND", b""))


def IconFile(images):
    """ICONDIR, one 16-byte entry per image, then the images; images are (size, bits, dib)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, dib in images:
        # The colour count is 0 from 256 colours up; a width or height of 0 means 256.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(dib), offset)
        offset += len(dib)
    for _, _, dib in images:
        out += dib
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "installer.ico")
    images = [(size, 8, PalettedImage(size)) for size in (16, 32, 48)]
    images.append((96, 32, PngImage(96)))
    with open(output, "wb") as f:
        f.write(IconFile(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
