// Icon files (.ico) and the icon resources made from them: the group directory
// (RT_GROUP_ICON) that lists the images, and the images themselves (RT_ICON), which are
// the very bytes of the file's images, BMP or PNG. Portable.
#ifndef STAGELIFT_PACK_ICON_FILE_H_
#define STAGELIFT_PACK_ICON_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct IconImage {
  uint32_t width = 0;  // in pixels, from the image itself
  uint32_t height = 0;
  uint8_t colourCount = 0;  // the directory entry's fields, as the group keeps them
  uint8_t reserved = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  bool png = false;
  std::vector<unsigned char> data;  // the image's bytes as the file holds them
};

// The largest .ico file the packer reads, 16 MiB: the largest real icons, 256-pixel
// images at every depth, take a few MB. A larger file is refused before it is read.
constexpr uint64_t IconFileLimit = 16 * 1024 * 1024;

// Parses an .ico file. True when it has at most IconFileLimit bytes, starts with the
// icon directory (reserved 0, type 1, at least one image), every entry's image lies
// inside the file behind the directory, no two images share a byte (so the images add
// up to no more than the file), each is either a PNG (signature and IHDR) or a BMP (a
// BITMAPINFOHEADER of twice the height, a bit count of 1, 4, 8, 16, 24 or 32, no
// compression but bit fields, all its pixels and its mask present), and the entry's
// width and height (0 meaning 256) are the image's. A bit count or plane count of 0 in
// an entry is filled in from the image. On false `error` says what is wrong ("image 2
// of 3: ...") and `images` holds nothing of use.
bool ParseIconFile(const unsigned char* bytes, size_t size, std::vector<IconImage>& images,
                   std::string& error);

// The group directory (GRPICONDIR) listing `images`, the first taking resource number
// `ids[0]` and so on.
std::vector<unsigned char> EncodeIconGroup(const std::vector<IconImage>& images,
                                           const std::vector<uint16_t>& ids);

// One entry of a group directory read back.
struct IconGroupEntry {
  uint32_t width = 0;  // 0 in the entry reads as 256
  uint32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t size = 0;
  uint16_t id = 0;
};

// Parses a group directory. False when it is not one (reserved 0, type 1, every entry
// present).
bool ParseIconGroup(const unsigned char* bytes, size_t size, std::vector<IconGroupEntry>& entries);

#endif  // STAGELIFT_PACK_ICON_FILE_H_
