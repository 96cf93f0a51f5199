#include "image/icon_file.h"

#include <string.h>

#include <algorithm>

#include "format/byte_reader.h"
#include "image/byte_writer.h"

namespace {

constexpr uint16_t IconType = 1;
constexpr uint16_t CursorType = 2;
constexpr size_t DirectoryHeaderSize = 6;
constexpr size_t FileEntrySize = 16;
// Two bytes less than a file entry: the group ends each entry with a 2-byte image number where the
// file has a 4-byte offset.
constexpr size_t GroupEntrySize = 14;
constexpr uint32_t BitmapHeaderSize = 40;
constexpr uint32_t BiRgb = 0;
constexpr uint32_t BiBitFields = 3;
const unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its numbers with the highest byte first, unlike the little-endian icon fields. Each
// byte is widened before the shift, since a promoted int shifted by 24 could reach the sign bit.
uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Bits per pixel of a PNG's colour type and bit depth.
uint16_t PngBitCount(unsigned char colourType, unsigned char depth) {
  // The result is channels times depth, so RGBA at depth 8 gives 32. An unknown colour type gives
  // 0, which ReadPng refuses.
  switch (colourType) {
    case 0:  // grey
    case 3:  // palette
      return depth;
    case 2:  // RGB
      return static_cast<uint16_t>(3 * depth);
    case 4:  // grey and alpha
      return static_cast<uint16_t>(2 * depth);
    case 6:  // RGBA
      return static_cast<uint16_t>(4 * depth);
    default:
      return 0;
  }
}

// Expects that the caller has matched the signature. The 29 bytes asked for reach to the end of
// the IHDR body, which covers the fixed offsets read below: width at 16, height at 20, depth at 24
// and colour type at 25.
bool ReadPng(IconImage& image, std::string& error) {
  const std::vector<unsigned char>& data = image.data;
  // Signature, then the IHDR chunk: length 13, "IHDR", width, height, depth, colour type.
  if (data.size() < 8 + 8 + 13 || BigEndian32(&data[8]) != 13 || memcmp(&data[12], "IHDR", 4)) {
    error = "a PNG image without its IHDR header";
    return false;
  }
  image.width = BigEndian32(&data[16]);
  image.height = BigEndian32(&data[20]);
  uint16_t bits = PngBitCount(data[25], data[24]);
  // PNG limits each side to 2^31 - 1. A depth of 0 is caught here too, as it makes `bits` 0.
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF ||
      image.height > 0x7FFFFFFF || bits == 0) {
    error = "a PNG image whose IHDR header is not valid";
    return false;
  }
  // The directory's own values win; the header only fills in those the directory left at 0.
  if (image.bitCount == 0) image.bitCount = bits;
  if (image.planes == 0) image.planes = 1;
  image.png = true;
  return true;
}

// Checks an icon bitmap, which starts straight at its info header, without a bitmap file header,
// and holds colour rows followed by a one-bit mask.
bool ReadBitmap(IconImage& image, std::string& error) {
  ByteReader reader(image.data.data(), image.data.size());
  uint32_t headerSize, compression, coloursUsed;
  uint32_t width, height;  // signed in the format; negative values are refused below
  uint16_t planes, bitCount;
  // The 12 skipped bytes are the image size and the two resolution fields, which the checks below
  // do not need.
  if (!reader.ReadU32(headerSize) || headerSize < BitmapHeaderSize || !reader.ReadU32(width) ||
      !reader.ReadU32(height) || !reader.ReadU16(planes) || !reader.ReadU16(bitCount) ||
      !reader.ReadU32(compression) || !reader.Skip(12) || !reader.ReadU32(coloursUsed)) {
    error = "neither a PNG image nor a bitmap with a BITMAPINFOHEADER";
    return false;
  }
  // A negative size read as unsigned is huge (-32 becomes 4294967264) and so fails the upper
  // limit; the message casts it back. The height counts colour and mask rows together, so a 32x32
  // icon says 64.
  if (width == 0 || width > 1024 || height == 0 || height % 2 != 0 || height > 2048) {
    error = "a bitmap of " + std::to_string(static_cast<int32_t>(width)) + " by " +
            std::to_string(static_cast<int32_t>(height)) +
            " pixels (an icon bitmap is 1 to 1024 pixels wide and twice its height high)";
    return false;
  }
  if (planes != 1) {
    error = "a bitmap with " + std::to_string(planes) + " planes (an icon has 1)";
    return false;
  }
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
      bitCount != 32) {
    error = "a bitmap of " + std::to_string(bitCount) + " bits per pixel";
    return false;
  }
  if (compression != BiRgb && compression != BiBitFields) {
    error = "a compressed bitmap (compression " + std::to_string(compression) + ")";
    return false;
  }
  uint64_t rows = height / 2;
  // Rows are padded to whole groups of 4 bytes. At 24 bits and 17 pixels wide, the 408 bits take
  // 13 groups, or 52 bytes, and the mask row takes 4.
  uint64_t colourStride = (static_cast<uint64_t>(bitCount) * width + 31) / 32 * 4;
  uint64_t maskStride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  // A colour count of 0 means the full palette, for example 16 colours at 4 bits. Above 8 bits no
  // palette is counted.
  uint64_t palette = bitCount <= 8 ? (coloursUsed != 0 ? coloursUsed : 1u << bitCount) : 0;
  if (palette > 256) {
    error = "a bitmap with a palette of " + std::to_string(palette) + " colours";
    return false;
  }
  // With the 40-byte header, three 4-byte colour masks follow it; a longer header is taken to
  // contain them.
  uint64_t masks = compression == BiBitFields && headerSize == BitmapHeaderSize ? 12 : 0;
  // Summed in 64 bits, so a huge header size cannot wrap. A 32x32 image at 32 bits needs 40 + (128
  // + 4) * 32 = 4264 bytes. Extra bytes after that are accepted.
  uint64_t needed = headerSize + masks + 4 * palette + (colourStride + maskStride) * rows;
  if (image.data.size() < needed) {
    error = "a " + Size(width, static_cast<uint32_t>(rows)) + " bitmap of " +
            std::to_string(bitCount) + " bits per pixel cut short (" +
            std::to_string(image.data.size()) + " of its " + std::to_string(needed) + " bytes)";
    return false;
  }
  image.width = width;
  image.height = static_cast<uint32_t>(rows);
  if (image.bitCount == 0) image.bitCount = bitCount;
  if (image.planes == 0) image.planes = 1;
  return true;
}

// An entry of the icon directory, as the file gives it.
struct Entry {
  // The place in the directory, from 0, kept so that messages can name the image after sorting by
  // offset.
  uint16_t index = 0;
  uint8_t sizes[4] = {0, 0, 0, 0};  // width, height, colour count, reserved
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t length = 0;
  uint32_t offset = 0;
};

std::string Which(uint16_t index, uint16_t count) {
  return "image " + std::to_string(index + 1) + " of " + std::to_string(count) + ": ";
}

// Whether no two entries' ranges share a byte. Sorted by offset, an entry overlaps an
// earlier one exactly when it starts before the furthest end among them.
bool CheckApart(const std::vector<Entry>& entries, uint16_t count, std::string& error) {
  // Pointers are sorted rather than the entries, whose directory order the caller still needs.
  // Equal offsets fall back to the index, which keeps the message the same from run to run.
  std::vector<const Entry*> byOffset;
  for (const Entry& entry : entries) byOffset.push_back(&entry);
  std::sort(byOffset.begin(), byOffset.end(), [](const Entry* a, const Entry* b) {
    return a->offset != b->offset ? a->offset < b->offset : a->index < b->index;
  });
  const Entry* furthest = nullptr;
  for (const Entry* entry : byOffset) {
    // Ends are computed in 64 bits because two 32-bit fields can add up to more. With 100 bytes at
    // offset 118, the next image may start at 218 but not at 217.
    if (furthest != nullptr &&
        entry->offset < static_cast<uint64_t>(furthest->offset) + furthest->length) {
      // The blame goes to the image listed later in the directory, whichever of the two starts
      // first in the file.
      const Entry* later = entry->index > furthest->index ? entry : furthest;
      const Entry* earlier = later == entry ? furthest : entry;
      error = Which(later->index, count) + "its bytes (" + std::to_string(later->length) +
              " at offset " + std::to_string(later->offset) + ") overlap those of image " +
              std::to_string(earlier->index + 1) + " (" + std::to_string(earlier->length) +
              " at offset " + std::to_string(earlier->offset) +
              "); each image of an icon file has bytes of its own";
      return false;
    }
    if (furthest == nullptr || static_cast<uint64_t>(entry->offset) + entry->length >
                                   static_cast<uint64_t>(furthest->offset) + furthest->length) {
      furthest = entry;
    }
  }
  return true;
}

// Copies the image of `entry` out of the file, reads its PNG or bitmap header and holds
// its size against the entry's, then appends it to `images`.
bool ReadImage(const unsigned char* bytes, const Entry& entry, uint16_t count,
               std::vector<IconImage>& images, std::string& error) {
  IconImage image;
  image.planes = entry.planes;
  image.bitCount = entry.bitCount;
  image.colourCount = entry.sizes[2];
  image.reserved = entry.sizes[3];
  // Relies on ParseIconFile having checked that this range lies inside the file.
  image.data.assign(bytes + entry.offset, bytes + entry.offset + entry.length);
  std::string problem;
  // The signature alone decides the kind; anything else, including data shorter than the
  // signature, is tried as a bitmap.
  bool read = entry.length >= sizeof PngSignature &&
                      memcmp(bytes + entry.offset, PngSignature, sizeof PngSignature) == 0
                  ? ReadPng(image, problem)
                  : ReadBitmap(image, problem);
  if (!read) {
    error = Which(entry.index, count) + problem;
    return false;
  }
  // An entry has one byte per side, with 0 for 256, so larger images are compared as 256: a
  // 512x512 PNG matches an entry of 0 by 0, while a 48x48 image does not.
  uint32_t entryWidth = entry.sizes[0] == 0 ? 256 : entry.sizes[0];
  uint32_t entryHeight = entry.sizes[1] == 0 ? 256 : entry.sizes[1];
  uint32_t shownWidth = image.width >= 256 ? 256 : image.width;
  uint32_t shownHeight = image.height >= 256 ? 256 : image.height;
  if (entryWidth != shownWidth || entryHeight != shownHeight) {
    error = Which(entry.index, count) + "the directory says " + Size(entryWidth, entryHeight) +
            " but the image is " + Size(image.width, image.height);
    return false;
  }
  images.push_back(std::move(image));
  return true;
}

}  // namespace

// Fills `images` in directory order. After a failure in a later image the list still holds the
// earlier ones, so it counts only when the result is true.
bool ParseIconFile(const unsigned char* bytes, size_t size, std::vector<IconImage>& images,
                   std::string& error) {
  images.clear();
  if (size > IconFileLimit) {
    error = std::to_string(size) + " bytes long; an icon file may have at most 16 MiB (" +
            std::to_string(IconFileLimit) + " bytes)";
    return false;
  }
  ByteReader reader(bytes, size);
  uint16_t reserved, type, count;
  if (!reader.ReadU16(reserved) || !reader.ReadU16(type) || !reader.ReadU16(count)) {
    error = "too short for an icon file (" + std::to_string(size) + " bytes)";
    return false;
  }
  // Cursor files share this directory layout, so their type is let through here to get a message
  // of its own below.
  if (reserved != 0 || (type != IconType && type != CursorType)) {
    error = "not an icon file (it does not start with an icon directory)";
    return false;
  }
  if (type == CursorType) {
    error = "a cursor file, not an icon file";
    return false;
  }
  if (count == 0) {
    error = "an icon file without images";
    return false;
  }
  // Counts the whole entries that remain, so the reads in the loop below cannot run short and
  // their results need no check.
  if (reader.remaining() / FileEntrySize < count) {
    error =
        "the icon directory lists " + std::to_string(count) + " images but the file ends inside it";
    return false;
  }
  // Every entry's range is checked, and the ranges against each other, before any
  // image is copied: images that share bytes would each be copied (and stored in the
  // launcher), so a small file could list the same megabytes thousands of times. Apart
  // and inside a file of at most IconFileLimit bytes, the images add up to no more.
  std::vector<Entry> entries(count);
  for (uint16_t i = 0; i < count; ++i) {
    Entry& entry = entries[i];
    entry.index = i;
    reader.ReadBytes(entry.sizes, 4);
    reader.ReadU16(entry.planes);
    reader.ReadU16(entry.bitCount);
    reader.ReadU32(entry.length);
    reader.ReadU32(entry.offset);
    // The offset is compared first so that the subtraction cannot go below zero; adding offset and
    // length instead could wrap in 32 bits.
    if (entry.length == 0 || entry.offset > size || size - entry.offset < entry.length) {
      error = Which(i, count) + std::to_string(entry.length) + " bytes at offset " +
              std::to_string(entry.offset) + ", outside the file (" + std::to_string(size) +
              " bytes)";
      return false;
    }
    // The directory of a file with three images ends at 6 + 3 * 16 = 54, the lowest offset allowed
    // there.
    if (entry.offset < DirectoryHeaderSize + FileEntrySize * count) {
      error = Which(i, count) + "its bytes lie inside the icon directory";
      return false;
    }
  }
  if (!CheckApart(entries, count, error)) return false;
  for (const Entry& entry : entries) {
    if (!ReadImage(bytes, entry, count, images, error)) return false;
  }
  return true;
}

// `ids` must have at least as many numbers as there are images, ids[i] being the one for
// images[i]. Three images give 6 + 3 * 14 = 48 bytes.
std::vector<unsigned char> EncodeIconGroup(const std::vector<IconImage>& images,
                                           const std::vector<uint16_t>& ids) {
  std::vector<unsigned char> group;
  AppendLe16(group, 0);
  AppendLe16(group, IconType);
  AppendLe16(group, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    // A side of 256 or more does not fit the byte and is written as 0, the same rule ReadImage
    // checks entries by.
    group.push_back(static_cast<unsigned char>(image.width >= 256 ? 0 : image.width));
    group.push_back(static_cast<unsigned char>(image.height >= 256 ? 0 : image.height));
    group.push_back(image.colourCount);
    group.push_back(image.reserved);
    AppendLe16(group, image.planes);
    AppendLe16(group, image.bitCount);
    AppendLe32(group, static_cast<uint32_t>(image.data.size()));
    AppendLe16(group, ids[i]);
  }
  return group;
}

// False leaves `entries` empty. A group that lists no images is valid and gives true with an empty
// list, and bytes after the last entry are ignored.
bool ParseIconGroup(const unsigned char* bytes, size_t size, std::vector<IconGroupEntry>& entries) {
  entries.clear();
  ByteReader reader(bytes, size);
  uint16_t reserved, type, count;
  if (!reader.ReadU16(reserved) || !reader.ReadU16(type) || !reader.ReadU16(count) ||
      reserved != 0 || type != IconType || reader.remaining() / GroupEntrySize < count) {
    return false;
  }
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t sizes[4] = {0, 0, 0, 0};
    uint16_t planes = 0;
    IconGroupEntry entry;
    // The header check has made sure that all entries are there. The planes are read only to reach
    // the fields behind them.
    reader.ReadBytes(sizes, 4);
    reader.ReadU16(planes);
    reader.ReadU16(entry.bitCount);
    reader.ReadU32(entry.size);
    reader.ReadU16(entry.id);
    entry.width = sizes[0] == 0 ? 256 : sizes[0];
    entry.height = sizes[1] == 0 ? 256 : sizes[1];
    entries.push_back(entry);
  }
  return true;
}
