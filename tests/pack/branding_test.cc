// The pieces of branding, on bytes made here: the resource tree read and written, .ico
// files, the version record, the manifest's level, the resource section's rewrite in an
// image (the sections after it moving or staying), and the whole branding of an image.
#include "image/branding.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/pe_image.h"
#include "format/vendor_texts.h"
#include "image/icon_file.h"
#include "image/image_resources.h"
#include "image/launcher_image.h"
#include "image/manifest_level.h"
#include "image/resource_tree.h"
#include "image/version_record.h"
#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ResourceName Named(const std::u16string& text) {
  ResourceName name;
  name.isNumber = false;
  name.text = text;
  return name;
}

ResourceLanguage Language(uint16_t id, const Bytes& data) {
  ResourceLanguage language;
  language.language = ResourceName::Number(id);
  language.data = data;
  return language;
}

ResourceItem Item(const ResourceName& name, std::vector<ResourceLanguage> languages) {
  ResourceItem item;
  item.name = name;
  item.languages = std::move(languages);
  return item;
}

ResourceType Type(const ResourceName& name, std::vector<ResourceItem> items) {
  ResourceType type;
  type.type = name;
  type.items = std::move(items);
  return type;
}

// A tree out of order on every level, with named and numbered entries.
ResourceTree MixedTree() {
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(24),
                            {Item(ResourceName::Number(1), {Language(0x409, BytesOf("<a/>"))})}));
  tree.types.push_back(Type(Named(u"ZEBRA"), {Item(ResourceName::Number(7), {Language(0, {})})}));
  tree.types.push_back(
      Type(ResourceName::Number(3),
           {Item(ResourceName::Number(9), {Language(0x409, Noise(5, 1))}),
            Item(Named(u"beta"), {Language(0x407, Noise(3, 2)), Language(0x409, Noise(17, 3))}),
            Item(Named(u"Alpha"), {Language(0, Noise(1, 4))}),
            Item(ResourceName::Number(2), {Language(0, Noise(64, 5))})}));
  tree.types.push_back(Type(Named(u"alpha"), {Item(ResourceName::Number(1), {Language(0, {1})})}));
  return tree;
}

std::string NameText(const ResourceName& name) {
  return name.isNumber ? std::to_string(name.number)
                       : std::string(name.text.begin(), name.text.end());
}

// "type/name/language" of every leaf, in tree order.
std::vector<std::string> Leaves(const ResourceTree& tree) {
  std::vector<std::string> leaves;
  for (const ResourceType& type : tree.types) {
    for (const ResourceItem& item : type.items) {
      for (const ResourceLanguage& language : item.languages) {
        leaves.push_back(NameText(type.type) + "/" + NameText(item.name) + "/" +
                         NameText(language.language) + ":" + std::to_string(language.data.size()));
      }
    }
  }
  return leaves;
}

// The section SerializeResourceSection writes for `tree`, which must write.
Bytes Serialized(const ResourceTree& tree, uint32_t address) {
  Bytes section;
  std::string error;
  EXPECT_TRUE(SerializeResourceSection(tree, address, section, error)) << error;
  return section;
}

TEST(ResourceTree, WritesSortedTablesAndReadsThemBack) {
  // Named entries first (by code unit: "ZEBRA" before "alpha"), then numbers ascending,
  // on every level;
  // the bytes are the same each time, data lies at multiples of 8, and a second
  // write of what was read gives the same section.
  const uint32_t address = 0x5000;
  Bytes section = Serialized(MixedTree(), address);
  EXPECT_EQ(Serialized(MixedTree(), address), section);
  ResourceTree read;
  std::string error;
  ASSERT_TRUE(ParseResourceSection(section.data(), section.size(), address, read, error)) << error;
  EXPECT_EQ(Leaves(read),
            (std::vector<std::string>{"ZEBRA/7/0:0", "alpha/1/0:1", "3/Alpha/0:1", "3/beta/1031:3",
                                      "3/beta/1033:17", "3/2/0:64", "3/9/1033:5", "24/1/1033:4"}));
  EXPECT_EQ(read.types[2].items[2].languages[0].data, Noise(64, 5));
  EXPECT_EQ(Serialized(read, address), section);
  // The root: 2 named and 2 numbered entries; every data entry's address aligned.
  EXPECT_EQ(section[12] | section[13] << 8, 2);
  EXPECT_EQ(section[14] | section[15] << 8, 2);
  // The root, 3 types of one name and one of four, 6 names of one language and one of two.
  size_t tables = (16 + 8 * 4) + (16 + 8) * 3 + (16 + 8 * 4) + (16 + 8) * 6 + (16 + 8 * 2);
  for (size_t leaf = 0; leaf < 8; ++leaf) {
    uint32_t at = GetU32(section, tables + 16 * leaf);
    uint32_t size = GetU32(section, tables + 16 * leaf + 4);
    SCOPED_TRACE(leaf);
    EXPECT_EQ(at % 8, 0u);
    EXPECT_GE(at, address + tables);
    EXPECT_LE(at - address + size, section.size());
  }
}

TEST(ResourceTree, RefusesMalformedSections) {
  // Every cut of a valid section is refused, and so is each damage below, with a reason.
  const uint32_t address = 0x5000;
  const Bytes good = Serialized(MixedTree(), address);
  ResourceTree tree;
  std::string error;
  for (size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(ParseResourceSection(good.data(), cut, address, tree, error));
  }
  // The root's entries: "ZEBRA", "alpha", 3 and 24, each 8 bytes from offset 16.
  const size_t rootEntry = 16;
  static const struct {
    const char* what;
    size_t offset;
    uint32_t value;
    uint32_t address;
    const char* message;
  } cases[] = {
      {"a type pointing back at the root", rootEntry + 4, 0x80000000u, address, "reached twice"},
      {"a type pointing at data", rootEntry + 4, 0x30, address, "data where a table belongs"},
      {"a number where a name belongs", rootEntry, 3, address, "do not match its counts"},
      {"a number above 65535", rootEntry + 16, 0x10000, address, "above 65535"},
      {"a name past the end", rootEntry, 0x8000FFF0u, address, "past the end"},
      {"a table past the end", rootEntry + 4, 0x8000FFF0u, address, "past the end"},
      {"data below the section", 0, 0, address + 0x100000, "outside the section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    if (c.address == address) PutU32(bad, c.offset, c.value);
    error.clear();
    EXPECT_FALSE(ParseResourceSection(bad.data(), bad.size(), c.address, tree, error));
    EXPECT_TRUE(Contains(error, c.message)) << error;
  }
}

TEST(ResourceTree, CountsASharedNameEachTimeAnEntryNamesIt) {
  const uint32_t address = 0x5000;
  // Two types may share one string: "alpha" pointed at "ZEBRA"'s.
  Bytes shared = Serialized(MixedTree(), address);
  PutU32(shared, 16 + 8, GetU32(shared, 16));
  ResourceTree tree;
  std::string error;
  ASSERT_TRUE(ParseResourceSection(shared.data(), shared.size(), address, tree, error)) << error;
  EXPECT_EQ(NameText(tree.types[1].type), "ZEBRA");

  // A root of 1000 types that all name one string of 65535 units would copy 128 MiB out
  // of a section of 136 KiB.
  const uint16_t types = 1000;
  Bytes section(16 + 8 * types, 0);
  PutU16(section, 12, types);
  for (uint16_t i = 0; i < types; ++i) {
    PutU32(section, 16 + 8 * i, 0x80000000u | static_cast<uint32_t>(section.size()));
    PutU32(section, 16 + 8 * i + 4, 0x80000000u);
  }
  Bytes name(2 + 2 * 65535, 'A');
  PutU16(name, 0, 65535);
  section.insert(section.end(), name.begin(), name.end());
  EXPECT_FALSE(ParseResourceSection(section.data(), section.size(), address, tree, error));
  EXPECT_TRUE(Contains(error, "the names add up to more than the section holds")) << error;
}

// A tree with `count` entries of one kind (named or numbered) in one table on `level`
// (0 types, 1 names, 2 languages), each leading to one byte of data.
ResourceTree WideTree(int level, bool named, size_t count) {
  auto name = [named](size_t i) {
    return named ? Named(u"N" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                         std::u16string(i / 26 % 26 + 1, u'x') +
                         std::u16string(1, static_cast<char16_t>(0x100 + i / 676)))
                 : ResourceName::Number(static_cast<uint16_t>(i));
  };
  ResourceTree tree;
  if (level == 0) {
    for (size_t i = 0; i < count; ++i) {
      tree.types.push_back(Type(name(i), {Item(ResourceName::Number(1), {Language(0, {1})})}));
    }
    return tree;
  }
  ResourceItem item = Item(ResourceName::Number(1), {});
  ResourceType type = Type(ResourceName::Number(10), {});
  for (size_t i = 0; i < count; ++i) {
    if (level == 1) {
      type.items.push_back(Item(name(i), {Language(0, {1})}));
    } else {
      ResourceLanguage language = Language(0, {1});
      language.language = name(i);
      item.languages.push_back(language);
    }
  }
  if (level == 2) type.items.push_back(item);
  tree.types.push_back(type);
  return tree;
}

TEST(ResourceTree, RefusesTablesItCannotCount) {
  // A table keeps its named and its numbered entries in two 16-bit counts: 65535 of a
  // kind are written and read back, 65536 are refused on every level. (Numbers are 16
  // bits, so 65536 numbered entries are every number once.)
  static const struct {
    const char* what;
    int level;
    bool named;
    const char* table;
  } cases[] = {
      {"numbered types", 0, false, "the type table"},
      {"named names", 1, true, "the name table of type 10"},
      {"numbered names", 1, false, "the name table of type 10"},
      {"numbered languages", 2, false, "the language table of type 10, name 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes section;
    std::string error;
    ASSERT_TRUE(SerializeResourceSection(WideTree(c.level, c.named, 65535), 0x1000, section, error))
        << error;
    ResourceTree read;
    ASSERT_TRUE(ParseResourceSection(section.data(), section.size(), 0x1000, read, error)) << error;
    EXPECT_EQ(Leaves(read).size(), 65535u);
    EXPECT_FALSE(
        SerializeResourceSection(WideTree(c.level, c.named, 65536), 0x1000, section, error));
    EXPECT_EQ(error, std::string(c.table) + " would hold 65536 " +
                         (c.named ? "named" : "numbered") +
                         " entries; a table counts at most 65535 of each kind");
    EXPECT_TRUE(section.empty());
  }
}

TEST(ResourceTree, RefusesDataPast4GiBInMemory) {
  // The data entries hold addresses: a section loaded 4 KiB below 4 GiB cannot hold
  // 4 KiB of data beyond its tables, where 32-bit offsets would wrap to low addresses.
  auto tree = [](size_t dataSize) {
    ResourceTree tree;
    tree.types.push_back(Type(ResourceName::Number(10),
                              {Item(ResourceName::Number(1), {Language(0, Noise(dataSize, 9))})}));
    return tree;
  };
  Bytes section;
  std::string error;
  EXPECT_TRUE(SerializeResourceSection(tree(100), 0xFFFFF000u, section, error)) << error;
  EXPECT_FALSE(SerializeResourceSection(tree(4096), 0xFFFFF000u, section, error));
  EXPECT_TRUE(Contains(error, "past 4 GiB in memory")) << error;
}

// An icon bitmap of `size` pixels at `bits` per pixel, `cut` bytes short.
Bytes Bitmap(uint32_t size, uint16_t bits, size_t cut = 0, uint32_t compression = 0) {
  Bytes bitmap(40, 0);
  PutU32(bitmap, 0, 40);
  PutU32(bitmap, 4, size);
  PutU32(bitmap, 8, 2 * size);
  PutU16(bitmap, 12, 1);
  PutU16(bitmap, 14, bits);
  PutU32(bitmap, 16, compression);
  size_t palette = bits <= 8 ? 4u << bits : 0;
  size_t pixels = (bits * size + 31) / 32 * 4 * size + (size + 31) / 32 * 4 * size;
  Bytes rest = Noise(palette + pixels - cut, size + bits);
  bitmap.insert(bitmap.end(), rest.begin(), rest.end());
  return bitmap;
}

Bytes Png(uint32_t width, uint32_t height) {
  Bytes png = Hex("89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52");
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      png.push_back(static_cast<unsigned char>(value >> shift));
  }
  Bytes rest = Hex("08 06 00 00 00 00 00 00 00  00 00 00 00 49 45 4e 44 ae 42 60 82");
  png.insert(png.end(), rest.begin(), rest.end());
  return png;
}

struct IcoImage {
  uint8_t width;
  uint8_t height;
  uint16_t bits;
  Bytes data;
};

Bytes Ico(const std::vector<IcoImage>& images, uint16_t type = 1) {
  Bytes ico(6, 0);
  PutU16(ico, 2, type);
  PutU16(ico, 4, static_cast<uint16_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const IcoImage& image : images) {
    Bytes entry(16, 0);
    entry[0] = image.width;
    entry[1] = image.height;
    PutU16(entry, 4, 1);
    PutU16(entry, 6, image.bits);
    PutU32(entry, 8, static_cast<uint32_t>(image.data.size()));
    PutU32(entry, 12, offset);
    offset += static_cast<uint32_t>(image.data.size());
    ico.insert(ico.end(), entry.begin(), entry.end());
  }
  for (const IcoImage& image : images) ico.insert(ico.end(), image.data.begin(), image.data.end());
  return ico;
}

TEST(IconFile, ReadsBitmapAndPngImages) {
  // Each image comes out byte for byte with its size; a bit count of 0 is taken from the
  // image; a PNG of 256 pixels is listed as 0 in the group.
  const Bytes ico =
      Ico({{16, 16, 8, Bitmap(16, 8)}, {32, 32, 0, Bitmap(32, 32)}, {0, 0, 32, Png(256, 256)}});
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ParseIconFile(ico.data(), ico.size(), images, error)) << error;
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].data, Bitmap(16, 8));
  EXPECT_EQ(images[1].bitCount, 32);
  EXPECT_EQ(images[2].width, 256u);
  EXPECT_TRUE(images[2].png);
  EXPECT_EQ(images[2].data, Png(256, 256));
  Bytes group = EncodeIconGroup(images, {4, 5, 9});
  std::vector<IconGroupEntry> entries;
  ASSERT_TRUE(ParseIconGroup(group.data(), group.size(), entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(group[6 + 14 * 2], 0) << "256 pixels are written as 0";
  EXPECT_EQ(entries[2].width, 256u);
  EXPECT_EQ(entries[1].bitCount, 32);
  EXPECT_EQ(entries[1].size, Bitmap(32, 32).size());
  EXPECT_EQ(entries[2].id, 9);
}

TEST(IconFile, RefusesMalformedFiles) {
  Bytes good = Ico({{16, 16, 8, Bitmap(16, 8)}});
  Bytes outside = good;
  PutU32(outside, 6 + 12, 5000);
  Bytes inDirectory = good;
  PutU32(inDirectory, 6 + 12, 10);
  Bytes cutDirectory = Ico({{16, 16, 8, Bitmap(16, 8)}, {16, 16, 8, Bitmap(16, 8)}});
  cutDirectory.resize(6 + 20);
  // Images that share bytes: each would be copied into the launcher, so n entries over
  // one image would store it n times.
  Bytes twice = Ico({{16, 16, 8, Bitmap(16, 8)}, {16, 16, 8, Bitmap(16, 8)}});
  PutU32(twice, 6 + 16 + 12, GetU32(twice, 6 + 12));
  Bytes overlapping =
      Ico({{0, 0, 32, Png(256, 256)}, {0, 0, 32, Png(256, 256)}, {16, 16, 8, Bitmap(16, 8)}});
  PutU32(overlapping, 6 + 12, GetU32(overlapping, 6 + 16 + 12) - 44);  // image 1 ends 1 byte into 2
  Bytes adjoining = Ico({{0, 0, 32, Png(256, 256)}, {0, 0, 32, Png(256, 256)}});
  Bytes tooLarge = adjoining;
  tooLarge.resize(IconFileLimit + 1);
  static const struct {
    const char* what;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "too short"},
      {"not an icon", BytesOf("GIF89a and more"), "not an icon file"},
      {"a cursor", Ico({{16, 16, 8, Bitmap(16, 8)}}, 2), "cursor"},
      {"no images", Ico({}), "without images"},
      {"directory cut short", cutDirectory, "ends inside it"},
      {"image outside the file", outside, "outside the file"},
      {"image inside the directory", inDirectory, "inside the icon directory"},
      {"size differs from the entry", Ico({{32, 32, 8, Bitmap(16, 8)}}), "says 32x32"},
      {"bitmap cut short", Ico({{16, 16, 8, Bitmap(16, 8, 1)}}), "cut short"},
      {"bitmap of 3 bits", Ico({{16, 16, 3, Bitmap(16, 3)}}), "3 bits per pixel"},
      {"compressed bitmap", Ico({{16, 16, 8, Bitmap(16, 8, 0, 1)}}), "compressed"},
      {"PNG without IHDR", Ico({{16, 16, 32, Hex("89 50 4e 47 0d 0a 1a 0a 00 00 00 00")}}), "IHDR"},
      {"PNG of another size", Ico({{48, 48, 32, Png(32, 32)}}), "image is 32x32"},
      {"two entries over the same bytes", twice,
       "image 2 of 2: its bytes (1384 at offset 38) overlap those of image 1 (1384 at offset 38)"},
      {"an image running into the next", overlapping,
       "image 2 of 3: its bytes (45 at offset 99) overlap those of image 1 (45 at offset 55)"},
      {"over 16 MiB", tooLarge, "16777217 bytes long; an icon file may have at most 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IconImage> images;
    std::string error;
    EXPECT_FALSE(ParseIconFile(c.bytes.data(), c.bytes.size(), images, error));
    EXPECT_TRUE(Contains(error, c.message)) << error;
  }
}

TEST(IconFile, TakesImagesThatAdjoin) {
  // The image after another may start at its very end.
  const Bytes ico = Ico({{0, 0, 32, Png(256, 256)}, {0, 0, 32, Png(256, 256)}});
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ParseIconFile(ico.data(), ico.size(), images, error)) << error;
  EXPECT_EQ(images.size(), 2u);
}

TEST(VersionNumber, TakesExactlyFourPartsOfSixteenBits) {
  static const struct {
    const char* text;
    bool good;
  } cases[] = {{"1.2.3.4", true},
               {"65535.0.0.65535", true},
               {"0.0.0.0", true},
               {"1.2.3", false},
               {"1.2.3.4.5", false},
               {"1..3.4", false},
               {"65536.0.0.0", false},
               {"a.b.c.d", false},
               {"1.2.3.-4", false},
               {" 1.2.3.4", false},
               {"", false},
               {"1.2.3.4.", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VersionNumber number;
    EXPECT_EQ(ParseVersionNumber(c.text, number), c.good);
    if (c.good) {
      EXPECT_EQ(FormatVersionNumber(number), c.text);
    }
  }
}

TEST(VersionRecord, SetsStringsAndVersionsAndKeepsTheRest) {
  // A new record, then an edit of it: named strings are replaced in place or added at
  // the end, the fixed versions set, FileVersion follows --file-version unless given,
  // and what is not named stays; the written record reads back the same.
  VersionEdit first;
  first.strings = {{"CompanyName", "Quenvarl"}, {"ProductName", "Installer"}};
  first.setFileVersion = true;
  ParseVersionNumber("1.0.0.0", first.fileVersion);
  Bytes record;
  std::string error;
  ASSERT_TRUE(EditVersionRecord(first, record, error)) << error;

  VersionEdit second;
  second.strings = {{"ProductName", "Acme \xC3\xA9\xF0\x9F\x98\x80"}, {"Comments", ""}};
  second.setFileVersion = true;
  ParseVersionNumber("2.3.4.5", second.fileVersion);
  second.setProductVersion = true;
  ParseVersionNumber("7.0.0.1", second.productVersion);
  VersionEdit third = second;
  third.strings.push_back({"ProductVersion", "seven"});
  Bytes other = record;
  ASSERT_TRUE(EditVersionRecord(second, record, error)) << error;
  ASSERT_TRUE(EditVersionRecord(third, other, error)) << error;

  VersionSummary summary;
  ASSERT_TRUE(ReadVersionSummary(record.data(), record.size(), summary));
  EXPECT_EQ(FormatVersionNumber(summary.fileVersion), "2.3.4.5");
  EXPECT_EQ(FormatVersionNumber(summary.productVersion), "7.0.0.1");
  using Strings = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(summary.strings, (Strings{{"CompanyName", "Quenvarl"},
                                      {"ProductName", "Acme \xC3\xA9\xF0\x9F\x98\x80"},
                                      {"FileVersion", "2.3.4.5"},
                                      {"Comments", ""},
                                      {"ProductVersion", "7.0.0.1"}}));
  ASSERT_TRUE(ReadVersionSummary(other.data(), other.size(), summary));
  EXPECT_EQ(summary.strings.back(),
            (std::pair<std::string, std::string>{"ProductVersion", "seven"}));

  VersionBlock root;
  ASSERT_TRUE(ParseVersionBlock(record.data(), record.size(), root, error)) << error;
  Bytes again;
  ASSERT_TRUE(EncodeVersionBlock(root, again));
  EXPECT_EQ(again, record);
  EXPECT_EQ(record.size(), static_cast<size_t>(record[0] | record[1] << 8));

  // Refused: text that is not UTF-8, and records that are cut or are something else.
  VersionEdit bad;
  bad.strings = {{"CompanyName", "\xC3("}};
  Bytes kept = record;
  EXPECT_FALSE(EditVersionRecord(bad, kept, error));
  EXPECT_TRUE(Contains(error, "not UTF-8")) << error;
  EXPECT_EQ(kept, record);
  for (size_t cut : {size_t{5}, size_t{60}, record.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes cutShort(record.begin(), record.begin() + cut);
    EXPECT_FALSE(EditVersionRecord(second, cutShort, error));
  }
  // The root's length taking in zero bytes after its last child: up to 5, fewer than a
  // block header, are ignored; 6 are a block too short to be one.
  for (size_t extra : {size_t{5}, size_t{6}}) {
    SCOPED_TRACE(extra);
    Bytes longer = record;
    longer.resize(record.size() + extra, 0);
    PutU16(longer, 0, static_cast<uint16_t>(longer.size()));
    VersionBlock block;
    EXPECT_EQ(ParseVersionBlock(longer.data(), longer.size(), block, error), extra == 5) << error;
    if (extra == 5) {
      EXPECT_EQ(block.children.size(), root.children.size());
    }
  }
}

TEST(ManifestLevel, RewritesTheLevelWhereverTheManifestKeepsIt) {
  const std::string head =
      "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n";
  static const struct {
    const char* what;
    std::string manifest;
    const char* kept;  // text that must survive unchanged
  } cases[] = {
      {"double quotes",
       head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel "
              "level=\"requireAdministrator\" uiAccess=\"false\"/></requestedPrivileges>"
              "</security></trustInfo>\n</assembly>\n",
       "uiAccess=\"false\"/>"},
      {"single quotes and a prefix",
       head + "<v3:trustInfo xmlns:v3='urn:schemas-microsoft-com:asm.v3'><v3:security>"
              "<v3:requestedPrivileges><v3:requestedExecutionLevel uiAccess='false' "
              "level='asInvoker'></v3:requestedExecutionLevel></v3:requestedPrivileges>"
              "</v3:security></v3:trustInfo></assembly>",
       "uiAccess='false'"},
      {"a decoy in a comment",
       head + "<!-- <requestedExecutionLevel level=\"decoy\"/> -->\n<trustInfo><security>"
              "<requestedPrivileges><requestedExecutionLevel level=\"asInvoker\"/>"
              "</requestedPrivileges></security></trustInfo>\n</assembly>\n",
       "<!-- <requestedExecutionLevel level=\"decoy\"/> -->"},
      {"no level attribute",
       head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel "
              "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>",
       "uiAccess=\"false\"/>"},
      {"no trustInfo", head + "  <dependency/>\n</assembly>\n", "  <dependency/>\n"},
  };
  for (const auto& c : cases) {
    for (const char* level : {"asInvoker", "highestAvailable", "requireAdministrator"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + level);
      std::string manifest = c.manifest;
      std::string error, read;
      ASSERT_TRUE(SetExecutionLevel(level, manifest, error)) << error;
      ASSERT_TRUE(ReadExecutionLevel(manifest, read)) << manifest;
      EXPECT_EQ(read, level);
      EXPECT_TRUE(Contains(manifest, c.kept)) << manifest;
      EXPECT_EQ(manifest.compare(0, head.size(), head), 0) << manifest;
    }
  }
  std::string minimal = MinimalManifest("highestAvailable"), read, error;
  ASSERT_TRUE(ReadExecutionLevel(minimal, read));
  EXPECT_EQ(read, "highestAvailable");

  // Refused, the text untouched.
  static const struct {
    std::string manifest;
    const char* message;
  } refusals[] = {
      {head + "<trustInfo><security/></trustInfo></assembly>", "without a requestedExecutionLevel"},
      {head + "<trustInfo", "cut short"},
      {"<dependency/>", "no closing assembly tag"},
      {std::string("<\0a/>", 5), "not UTF-8"},
      {head + "<!-- caf\xE9 -->\n</assembly>\n", "not UTF-8"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    std::string manifest = r.manifest;
    EXPECT_FALSE(SetExecutionLevel("asInvoker", manifest, error));
    EXPECT_TRUE(Contains(error, r.message)) << error;
    EXPECT_EQ(manifest, r.manifest);
  }
  EXPECT_TRUE(IsExecutionLevel("asInvoker"));
  EXPECT_FALSE(IsExecutionLevel("asinvoker"));
  EXPECT_FALSE(IsExecutionLevel("admin"));
}

// An image with .text, .rsrc holding `tree` and .reloc, as a linker lays it out, and
// optionally one more section after .reloc.
constexpr uint32_t RsrcAddress = 0x2000;
Bytes ImageWithSection(const Bytes& rsrc, bool extraSection = false) {
  std::vector<TestPeSection> sections = {{".text", Noise(3000, 1), 0x60000020u},
                                         {".rsrc", rsrc},
                                         {".reloc", Noise(300, 2), 0x42000040u}};
  if (extraSection) sections.push_back({".data", Noise(100, 3), 0xC0000040u});
  Bytes image = TestPeImage(sections);
  SetTestPeDirectory(image, PeDirectoryResource, RsrcAddress,
                     static_cast<uint32_t>(sections[1].data.size()));
  SetTestPeDirectory(image, PeDirectoryBaseRelocation, 0x3000, 300);
  return image;
}

Bytes ImageWithResources(const ResourceTree& tree, bool extraSection = false) {
  return ImageWithSection(Serialized(tree, RsrcAddress), extraSection);
}

ResourceTree SmallTree(size_t dataSize) {
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(10),
                            {Item(ResourceName::Number(1), {Language(0, Noise(dataSize, 9))})}));
  return tree;
}

PeSection SectionOf(const Bytes& image, uint16_t index) {
  PeHeaders headers;
  PeSection section = {};
  EXPECT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  EXPECT_TRUE(GetPeSection(image.data(), image.size(), headers, index, section));
  return section;
}

TEST(ImageResources, RewritesTheSectionAndMovesTheRelocationsOnlyWhenItMust) {
  static const struct {
    const char* what;
    size_t dataSize;  // of the new tree's one resource
    bool moves;
  } cases[] = {{"smaller", 10, false}, {"as large", 300, false}, {"a page larger", 5000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = ImageWithResources(SmallTree(300));
    PutU32(image, ParsedPeHeaders(image).sizeOfInitializedDataOffset, 0x1000);
    const Bytes before = image;
    std::string error;
    ASSERT_TRUE(WriteImageResources(SmallTree(c.dataSize), image, error)) << error;

    ResourceTree read;
    ASSERT_TRUE(ReadImageResources(image, read, error)) << error;
    ASSERT_EQ(read.types.size(), 1u);
    EXPECT_EQ(read.types[0].items[0].languages[0].data, Noise(c.dataSize, 9));
    Bytes expected = Serialized(SmallTree(c.dataSize), RsrcAddress);
    PeSection rsrc = SectionOf(image, 1), reloc = SectionOf(image, 2);
    const PeHeaders headers = ParsedPeHeaders(image);
    PeDataDirectory resources, relocations;
    ASSERT_TRUE(
        GetPeDataDirectory(image.data(), image.size(), headers, PeDirectoryResource, resources));
    ASSERT_TRUE(GetPeDataDirectory(image.data(), image.size(), headers, PeDirectoryBaseRelocation,
                                   relocations));
    EXPECT_EQ(rsrc.virtualSize, expected.size());
    EXPECT_EQ(resources.size, expected.size());
    EXPECT_EQ(Bytes(image.begin() + 0x400, image.begin() + 0x400 + 0xC00),
              Bytes(before.begin() + 0x400, before.begin() + 0x400 + 0xC00))
        << ".text as it was";
    EXPECT_EQ(relocations.virtualAddress, reloc.virtualAddress);
    EXPECT_EQ(
        Bytes(image.begin() + reloc.pointerToRawData, image.begin() + reloc.pointerToRawData + 300),
        Noise(300, 2));
    EXPECT_EQ(reloc.pointerToRawData + reloc.sizeOfRawData, image.size());
    if (c.moves) {
      EXPECT_EQ(rsrc.sizeOfRawData, (expected.size() + 0x1FF) / 0x200 * 0x200);
      EXPECT_EQ(reloc.virtualAddress, RsrcAddress + 0x2000);
      EXPECT_EQ(reloc.pointerToRawData, rsrc.pointerToRawData + rsrc.sizeOfRawData);
      EXPECT_EQ(headers.sizeOfInitializedData, 0x1000u + rsrc.sizeOfRawData - 0x200);
    } else {
      EXPECT_EQ(image.size(), before.size());
      EXPECT_EQ(rsrc.sizeOfRawData, 0x200u);
      EXPECT_EQ(reloc.virtualAddress, 0x3000u);
      EXPECT_EQ(headers.sizeOfInitializedData, 0x1000u);
    }
    EXPECT_EQ(headers.sizeOfImage, reloc.virtualAddress + 0x1000);
    EXPECT_EQ(headers.checkSum,
              ComputePeChecksum(image.data(), image.size(), headers.checkSumOffset));
  }
}

TEST(ImageResources, RefusesLayoutsThatCannotGrow) {
  // The section would have to grow past sections that may not move, or past bytes
  // after the last section; or there is none. The image stays as it was.
  Bytes trailing = ImageWithResources(SmallTree(300));
  trailing.push_back(7);
  Bytes noResources = ImageWithResources(SmallTree(300));
  SetTestPeDirectory(noResources, PeDirectoryResource, 0, 0);
  Bytes withSymbols = ImageWithResources(SmallTree(300));
  PutU32(withSymbols, ParsedPeHeaders(withSymbols).peOffset + 4 + PeFilePointerToSymbolTableField,
         0x100);
  Bytes signedImage = ImageWithResources(SmallTree(300));
  SetTestPeDirectory(signedImage, PeDirectorySecurity, 0x1000, 8);
  Bytes sharing = ImageWithResources(SmallTree(300));
  SetTestPeDirectory(sharing, PeDirectoryResource, RsrcAddress + 0x10, 100);
  // .text's raw data runs 0x200 bytes into .rsrc's: rewriting the resources would change
  // it.
  Bytes overlapping = ImageWithResources(SmallTree(300));
  const PeSection text = ParsedPeSection(overlapping, 0);
  PutU32(overlapping, text.headerOffset + PeSectionSizeOfRawDataField, text.sizeOfRawData + 0x200);
  static const struct {
    const char* what;
    Bytes image;
    const char* message;
  } cases[] = {
      {"a data section after .reloc", ImageWithResources(SmallTree(300), true), "\".data\""},
      {"bytes after the last section", trailing, "1 bytes after its last section"},
      {"no resource directory", noResources, "no resource section"},
      {"a symbol table", withSymbols, "symbol table"},
      {"a signature", signedImage, "carries a signature"},
      {"resources inside a section", sharing, "share section"},
      {"a section over the resources' bytes", overlapping,
       "its section \".text\" shares file bytes with the resource section \".rsrc\""},
      {"no image at all", BytesOf("MZ and nothing more"), "not a Windows executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = c.image;
    std::string error;
    EXPECT_FALSE(WriteImageResources(SmallTree(5000), image, error));
    EXPECT_TRUE(Contains(error, c.message)) << error;
    EXPECT_EQ(image, c.image);
  }
}

// Where field `field` of section header `index` of `image` lies.
size_t SectionField(const Bytes& image, uint16_t index, uint32_t field) {
  return ParsedPeSection(image, index).headerOffset + field;
}

TEST(ImageResources, RefusesRawDataInsideTheHeadersAndAlignmentsOutOfRange) {
  // Raw data that starts before the headers end would be written over them (or the
  // header fields written past a shorter new image); alignments outside the format's
  // range are refused too. The image stays as it was.
  const uint32_t optional =
      ParsedPeHeaders(ImageWithResources(SmallTree(300))).optionalHeaderOffset;
  const uint32_t fileAlignment = optional + PeOptionalFileAlignmentField;
  const uint32_t sectionAlignment = optional + PeOptionalSectionAlignmentField;
  // A growing section at offset 0 with a file alignment of 1 and 8 bytes of .reloc: the
  // new image would be shorter than the headers it rewrites.
  Bytes atZero = TestPeImage(
      {{".rsrc", Serialized(SmallTree(300), 0x1000)}, {".reloc", Noise(300, 2), 0x42000040u}});
  SetTestPeDirectory(atZero, PeDirectoryResource, 0x1000, 0x200);
  SetTestPeDirectory(atZero, PeDirectoryBaseRelocation, 0x2000, 8);
  PutU32(atZero, fileAlignment, 1);
  PutU32(atZero, SectionField(atZero, 0, PeSectionPointerToRawDataField), 0);
  PutU32(atZero, SectionField(atZero, 0, PeSectionSizeOfRawDataField), 0x10);
  PutU32(atZero, SectionField(atZero, 1, PeSectionSizeOfRawDataField), 8);
  atZero.resize(0x608);
  // A section that fits where it is, but that place is the section table.
  Bytes overTable = ImageWithResources(SmallTree(300));
  PutU32(overTable, SectionField(overTable, 1, PeSectionPointerToRawDataField), 0x100);
  // .reloc would move, but its raw data lies in the headers' padding.
  // .text's raw data starts in the headers, whose fields the rewrite changes.
  Bytes textInHeaders = ImageWithResources(SmallTree(300));
  PutU32(textInHeaders, SectionField(textInHeaders, 0, PeSectionPointerToRawDataField), 0x200);
  Bytes relocInHeaders = ImageWithResources(SmallTree(300));
  PutU32(relocInHeaders, SectionField(relocInHeaders, 2, PeSectionPointerToRawDataField), 0x200);
  relocInHeaders.resize(0x1200);
  Bytes alignedTo1 = ImageWithResources(SmallTree(300));
  PutU32(alignedTo1, fileAlignment, 1);
  Bytes alignedTo128K = ImageWithResources(SmallTree(300));
  PutU32(alignedTo128K, fileAlignment, 0x20000);
  Bytes sectionsBelowFile = ImageWithResources(SmallTree(300));
  PutU32(sectionsBelowFile, sectionAlignment, 0x100);
  static const struct {
    const char* what;
    Bytes image;
    size_t dataSize;  // of the new tree's one resource
    const char* message;
    bool readRefused;  // ReadImageResources refuses it too
  } cases[] = {
      {"resources at offset 0", atZero, 10,
       "resource section \".rsrc\" starts inside the headers (its raw data at file offset 0, "
       "the headers end at 1024)",
       true},
      {"resources over the section table", overTable, 10, "\".rsrc\" starts inside the headers",
       true},
      {".text in the headers", textInHeaders, 10,
       "section \".text\" starts inside the headers (its raw data at file offset 512", false},
      {"a moving .reloc in the headers", relocInHeaders, 5000,
       "section \".reloc\" starts inside the headers (its raw data at file offset 512", false},
      {"file alignment 1", alignedTo1, 5000, "file alignment (1) is not a power of two from 512",
       false},
      {"file alignment 128 KiB", alignedTo128K, 10, "file alignment (131072)", false},
      {"section alignment below the file's", sectionsBelowFile, 10,
       "section alignment (256) is not a power of two at least its file alignment (512)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = c.image;
    std::string error;
    EXPECT_FALSE(WriteImageResources(SmallTree(c.dataSize), image, error));
    EXPECT_TRUE(Contains(error, c.message)) << error;
    EXPECT_EQ(image, c.image);
    ResourceTree tree;
    error.clear();
    EXPECT_EQ(ReadImageResources(image, tree, error), !c.readRefused);
    if (c.readRefused) {
      EXPECT_TRUE(Contains(error, "starts inside the headers")) << error;
    }
  }
}

TEST(Branding, ReplacesOnlyTheFirstGroupsImagesAndAddsWhatIsMissing) {
  // Group 1 lists images 1 and 2, group 2 lists image 3: the new icon's three images take
  // numbers 1, 2 and 4, image 3 and group 2 stay; the image had no version record and no
  // manifest, so it gets both.
  auto group = [](std::vector<uint16_t> ids) {
    std::vector<IconImage> images(ids.size());
    for (IconImage& image : images) {
      image.width = image.height = 16;
      image.data = Bytes(8, 0);
    }
    return EncodeIconGroup(images, ids);
  };
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(ResourceTypeIcon),
                            {Item(ResourceName::Number(1), {Language(0x409, Noise(40, 1))}),
                             Item(ResourceName::Number(2), {Language(0x409, Noise(40, 2))}),
                             Item(ResourceName::Number(3), {Language(0x409, Noise(40, 3))})}));
  tree.types.push_back(Type(ResourceName::Number(ResourceTypeGroupIcon),
                            {Item(ResourceName::Number(2), {Language(0x409, group({3}))}),
                             Item(ResourceName::Number(1), {Language(0x409, group({1, 2}))})}));
  Bytes image = ImageWithResources(tree);
  Branding branding;
  branding.iconPath = "brand.ico";
  branding.version.strings = {{"CompanyName", "Acme"}};
  branding.executionLevel = "asInvoker";
  const Bytes ico =
      Ico({{16, 16, 8, Bitmap(16, 8)}, {32, 32, 32, Bitmap(32, 32)}, {0, 0, 32, Png(256, 256)}});
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, ico, image, error)) << error;

  ResourceTree read;
  ASSERT_TRUE(ReadImageResources(image, read, error)) << error;
  const size_t version = read.types[2].items[0].languages[0].data.size();
  EXPECT_EQ(Leaves(read), (std::vector<std::string>{
                              "3/1/1033:" + std::to_string(Bitmap(16, 8).size()),
                              "3/2/1033:" + std::to_string(Bitmap(32, 32).size()), "3/3/1033:40",
                              "3/4/1033:" + std::to_string(Png(256, 256).size()), "14/1/1033:48",
                              "14/2/1033:20", "16/1/1033:" + std::to_string(version),
                              "24/1/1033:" + std::to_string(MinimalManifest("asInvoker").size())}));
  EXPECT_EQ(read.types[0].items[2].languages[0].data, Noise(40, 3));
  EXPECT_EQ(read.types[1].items[1].languages[0].data, group({3}));
  std::vector<IconGroupEntry> entries;
  const Bytes& groupData = read.types[1].items[0].languages[0].data;
  ASSERT_TRUE(ParseIconGroup(groupData.data(), groupData.size(), entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].id, 4);
  EXPECT_EQ(read.types[0].items[3].languages[0].data, Png(256, 256));

  std::string description = DescribeBranding(image);
  EXPECT_TRUE(Contains(description, "icon: 16x16 8 bpp, 32x32 32 bpp, 256x256 32 bpp PNG\n"))
      << description;
  EXPECT_TRUE(Contains(description, "CompanyName: Acme\n")) << description;
  EXPECT_TRUE(Contains(description, "file version: 0.0.0.0\n")) << description;
  EXPECT_TRUE(Contains(description, "execution level: asInvoker\n")) << description;

  // A malformed .ico is named before the image is looked at; the image stays.
  const Bytes before = image;
  Bytes bad = ico;
  bad.resize(30);
  EXPECT_FALSE(ApplyBranding(branding, bad, image, error));
  EXPECT_TRUE(Contains(error, "icon brand.ico: ")) << error;
  EXPECT_EQ(image, before);
}

TEST(Branding, DescribesTextFromTheImageEscaped) {
  // Version strings and a manifest's level with terminal escapes in them: the description
  // shows them escaped, while the record in the image keeps their bytes.
  ResourceTree tree;
  tree.types.push_back(
      Type(ResourceName::Number(ResourceTypeManifest),
           {Item(ResourceName::Number(1),
                 {Language(0x409, BytesOf("<assembly><trustInfo><security><requestedPrivileges>"
                                          "<requestedExecutionLevel level=\"as\x1b[2JInvoker\"/>"
                                          "</requestedPrivileges></security></trustInfo>"
                                          "</assembly>"))})}));
  Bytes image = ImageWithResources(tree);
  Branding branding;
  branding.version.strings = {{"Comments",
                               "\x1b]0;owned\x07\xC2\x9B"
                               "31m tab\there"}};
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;

  std::string description = DescribeBranding(image);
  EXPECT_TRUE(Contains(description, "Comments: \\x1b]0;owned\\x07\\xc2\\x9b31m tab\\x09here\n"))
      << description;
  EXPECT_TRUE(Contains(description, "execution level: as\\x1b[2JInvoker\n")) << description;
  EXPECT_EQ(description.find_first_of("\x1b\x07\t"), std::string::npos) << description;
  ResourceTree read;
  ASSERT_TRUE(ReadImageResources(image, read, error)) << error;
  const ResourceType* versions = FindResourceType(read, ResourceTypeVersion);
  ASSERT_NE(versions, nullptr);
  VersionSummary summary;
  const Bytes& record = versions->items[0].languages[0].data;
  ASSERT_TRUE(ReadVersionSummary(record.data(), record.size(), summary));
  bool kept = false;
  for (const auto& [name, value] : summary.strings) {
    kept = kept || (name == "Comments" && value ==
                                              "\x1b]0;owned\x07\xC2\x9B"
                                              "31m tab\there");
  }
  EXPECT_TRUE(kept);
}

TEST(Branding, RefusesAnIconTableOf65536Images) {
  // A kept image numbered 0 that no group lists, and an .ico of 65535 images: the new
  // images take the numbers 1 to 65535, and the icon type's table would count 65536.
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(ResourceTypeIcon),
                            {Item(ResourceName::Number(0), {Language(0x409, Noise(40, 1))})}));
  Bytes image = ImageWithResources(tree);
  const Bytes before = image;
  std::vector<IcoImage> many(65535, IcoImage{16, 16, 32, Png(16, 16)});
  Branding branding;
  branding.iconPath = "many.ico";
  std::string error;
  EXPECT_FALSE(ApplyBranding(branding, Ico(many), image, error));
  EXPECT_EQ(error,
            "the launcher image cannot be branded: the name table of type 3 would hold 65536 "
            "numbered entries; a table counts at most 65535 of each kind");
  EXPECT_EQ(image, before);
  many.pop_back();
  EXPECT_TRUE(ApplyBranding(branding, Ico(many), image, error)) << error;
}

TEST(Branding, GivesTheSameBytesWhenAppliedTwice) {
  // The image's RT_ICON 1 has no language (its table counts none), so it is no image and
  // is not written: the new icon takes number 1 at once, and branding the output again
  // changes nothing.
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(ResourceTypeIcon),
                            {Item(ResourceName::Number(1), {Language(0x409, Noise(40, 1))})}));
  Bytes section = Serialized(tree, RsrcAddress);
  const size_t languageTable = (16 + 8) + (16 + 8);
  PutU16(section, languageTable + 14, 0);  // no numbered entries
  ResourceTree read;
  std::string error;
  ASSERT_TRUE(ParseResourceSection(section.data(), section.size(), RsrcAddress, read, error))
      << error;
  ASSERT_TRUE(read.types[0].items[0].languages.empty());
  Bytes image = ImageWithSection(section);
  Branding branding;
  branding.iconPath = "brand.ico";
  branding.executionLevel = "asInvoker";
  const Bytes ico = Ico({{16, 16, 8, Bitmap(16, 8)}});
  ASSERT_TRUE(ApplyBranding(branding, ico, image, error)) << error;
  ASSERT_TRUE(ReadImageResources(image, read, error)) << error;
  EXPECT_EQ(Leaves(read)[0], "3/1/1033:" + std::to_string(Bitmap(16, 8).size()));
  Bytes again = image;
  ASSERT_TRUE(ApplyBranding(branding, ico, again, error)) << error;
  EXPECT_EQ(again, image);
}

}  // namespace

namespace {

TEST(Branding, ShowsEveryLanguageOfTheVendorTextsAndTakesOnlyALoneNeutralOne) {
  // A resource that the loader would choose by the user's language, in German
  // ("Listed") and English ("Hidden"), or neutral beside English: list shows every copy
  // with its language, and verify's check finds it in another language; a lone neutral
  // copy reads as the packer writes it.
  auto texts = [](const std::string& name) {
    VendorBranding vendor;
    vendor.workDirectoryName = name;
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_TRUE(EncodeVendorTexts(vendor, bytes, error)) << error;
    return Bytes(bytes.begin(), bytes.end());
  };
  const Bytes listed = texts("Listed Name - ");
  const Bytes hidden = texts("Hidden Name - ");
  static const struct {
    const char* what;
    uint16_t listedLanguage;
    bool hiddenToo;
    VendorTextsState state;
    const char* description;
  } cases[] = {
      {"German and English", 0x0407, true, VendorTextsState::OtherLanguage,
       "vendor texts: not one neutral copy (the launcher uses its own)\n"
       "vendor texts (language 0x0407):\n"
       "  work directory name: Listed Name - \n"
       "vendor texts (language 0x0409):\n"
       "  work directory name: Hidden Name - \n"},
      {"neutral and English", 0, true, VendorTextsState::OtherLanguage,
       "vendor texts: not one neutral copy (the launcher uses its own)\n"
       "vendor texts (language neutral):\n"
       "  work directory name: Listed Name - \n"
       "vendor texts (language 0x0409):\n"
       "  work directory name: Hidden Name - \n"},
      {"German alone", 0x0407, false, VendorTextsState::OtherLanguage,
       "vendor texts: not one neutral copy (the launcher uses its own)\n"
       "vendor texts (language 0x0407):\n"
       "  work directory name: Listed Name - \n"},
      {"neutral alone", 0, false, VendorTextsState::Valid, "work directory name: Listed Name - \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ResourceLanguage> languages = {Language(c.listedLanguage, listed)};
    if (c.hiddenToo) languages.push_back(Language(0x0409, hidden));
    ResourceTree tree;
    tree.types.push_back(
        Type(ResourceName::Number(10), {Item(ResourceName::Number(1), languages)}));
    const Bytes image = ImageWithResources(tree);
    EXPECT_EQ(CheckVendorTexts(image), c.state);
    EXPECT_EQ(DescribeBranding(image), c.description);
    EXPECT_EQ(SummarizeBranding(image).vendorTexts.size(), c.hiddenToo ? 2u : 1u);
  }
}

TEST(LauncherImage, ReadsTheNeutralFeaturesResourceOnly) {
  // Only an 8-byte neutral resource with the magic counts; anything else reads as a
  // launcher from before the resource, which reads no feature.
  const Bytes features = {'S', 'L', 'f', 't', 0x05, 0x00, 0x00, 0x80};
  Bytes wrongMagic = features;
  wrongMagic[0] = 's';
  Bytes longer = features;
  longer.push_back(0);
  static const struct {
    const char* what;
    uint16_t language;
    Bytes data;
    uint32_t expected;
  } cases[] = {
      {"neutral", 0, features, 0x80000005u},
      {"in a language", 0x409, features, 0},
      {"wrong magic", 0, wrongMagic, 0},
      {"a byte too many", 0, longer, 0},
      {"cut short", 0, Bytes(features.begin(), features.end() - 1), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceTree tree;
    tree.types.push_back(Type(ResourceName::Number(10),
                              {Item(ResourceName::Number(2), {Language(c.language, c.data)})}));
    EXPECT_EQ(LauncherImageFeatures(ImageWithSection(Serialized(tree, RsrcAddress))), c.expected);
  }
  EXPECT_EQ(LauncherImageFeatures(Bytes{'M', 'Z'}), 0u);
}

// Once a vendor brands the version record, the launcher's strings that say who made it
// or what it is are gone unless the vendor gives them; the version numbers stay, and
// KeptLauncherStrings names them for pack to say so.
TEST(Branding, KeepsNoStringOfTheLaunchersThatNamesItsMaker) {
  using Strings = std::vector<std::pair<std::string, std::string>>;
  VersionEdit own;
  own.strings = {{"CompanyName", "Quenvarl"},
                 {"FileDescription", "Installer"},
                 {"FileVersion", "1.0.0"},
                 {"InternalName", "Installer"},
                 {"LegalCopyright", "Copyright (C) 2026 Quenvarl"},
                 {"OriginalFilename", "Installer.exe"},
                 {"ProductName", "Installer"},
                 {"ProductVersion", "1.0.0"},
                 {"Comments", "Made by Quenvarl"}};
  Bytes record;
  std::string error;
  ASSERT_TRUE(EditVersionRecord(own, record, error)) << error;
  ResourceTree tree;
  tree.types.push_back(Type(ResourceName::Number(ResourceTypeVersion),
                            {Item(ResourceName::Number(1), {Language(0x409, record)})}));
  const Bytes launcher = ImageWithResources(tree);
  const Strings names = {{"OriginalFilename", "AcmeSetup.exe"}, {"InternalName", "AcmeSetup"}};
  static const struct {
    const char* what;
    Strings given;
    const char* fileVersion;  // nullptr: not given
    Strings kept;
  } cases[] = {
      {"a company name",
       {{"CompanyName", "Acme"}},
       nullptr,
       {{"FileVersion", "1.0.0"}, {"ProductVersion", "1.0.0"}}},
      {"a file version", {}, "2.5.0.17", {{"ProductVersion", "1.0.0"}}},
      {"every version and a copyright",
       {{"ProductVersion", "2.5"}, {"LegalCopyright", "(C) Acme"}},
       "2.5.0.17",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Branding branding;
    branding.version.strings = c.given;
    if (c.fileVersion != nullptr) {
      branding.version.setFileVersion = true;
      ASSERT_TRUE(ParseVersionNumber(c.fileVersion, branding.version.fileVersion));
    }
    AddVersionNameDefaults("AcmeSetup.exe", branding);
    Bytes image = launcher;
    ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
    const Strings kept = KeptLauncherStrings(branding, image);
    EXPECT_EQ(kept, c.kept);
    // Every string is the vendor's, a name of the output, or one of those kept.
    Strings expected = kept;
    for (const Strings* part : {&c.given, &names}) {
      expected.insert(expected.end(), part->begin(), part->end());
    }
    if (c.fileVersion != nullptr) expected.push_back({"FileVersion", c.fileVersion});
    Strings got = SummarizeBranding(image).version.strings;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(Contains(DescribeBranding(image), "Quenvarl")) << DescribeBranding(image);
  }
  // Branding that leaves the record alone keeps all of it, and says nothing of it.
  Branding levelOnly;
  levelOnly.executionLevel = "asInvoker";
  AddVersionNameDefaults("AcmeSetup.exe", levelOnly);
  EXPECT_FALSE(levelOnly.version.removeOthers);
  EXPECT_TRUE(KeptLauncherStrings(levelOnly, launcher).empty());
}

}  // namespace

namespace {

TEST(LauncherImage, DeploymentOptionsNeedALauncherThatReadsThem) {
  // A launcher whose features lack the bit (one from before the options, or one that
  // reads only other features) would refuse the whole vendor resource: pack refuses to
  // write either option for it and leaves the image as it was.
  static const struct {
    const char* what;
    bool resource;
    uint8_t bits;
    bool accepted;
  } launchers[] = {
      {"no features resource", false, 0, false},
      {"another feature only", true, 0x01, false},
      {"the deployment options' bit", true, 0x02, true},
      {"every bit", true, 0xFF, true},
  };
  for (const auto& launcher : launchers) {
    ResourceTree tree;
    tree.types.push_back(Type(ResourceName::Number(24),
                              {Item(ResourceName::Number(1), {Language(0x409, BytesOf("<a/>"))})}));
    if (launcher.resource) {
      tree.types.push_back(
          Type(ResourceName::Number(10),
               {Item(ResourceName::Number(2),
                     {Language(0, {'S', 'L', 'f', 't', launcher.bits, 0x00, 0x00, 0x00})})}));
    }
    const Bytes image = ImageWithSection(Serialized(tree, RsrcAddress));
    for (const char* option : {"--pass-arguments", "--wait"}) {
      SCOPED_TRACE(std::string(launcher.what) + ", " + option);
      Branding branding;
      (std::string(option) == "--wait" ? branding.vendor.wait : branding.vendor.passArguments) =
          true;
      Bytes branded = image;
      std::string error;
      EXPECT_EQ(ApplyBranding(branding, {}, branded, error), launcher.accepted) << error;
      if (launcher.accepted) {
        EXPECT_EQ(ImageVendorOptions(branded),
                  branding.vendor.wait ? VendorOptionWait : VendorOptionPassArguments);
        continue;
      }
      EXPECT_NE(error.find(option), std::string::npos) << error;
      EXPECT_NE(error.find("older"), std::string::npos) << error;
      EXPECT_EQ(branded, image);
    }
  }
  // Texts and names alone are version 1, which every launcher reads.
  ResourceTree bare;
  bare.types.push_back(Type(ResourceName::Number(24),
                            {Item(ResourceName::Number(1), {Language(0x409, BytesOf("<a/>"))})}));
  Bytes image = ImageWithSection(Serialized(bare, RsrcAddress));
  Branding branding;
  branding.vendor.instanceName = "Acme";
  std::string error;
  EXPECT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
}

TEST(LauncherImage, TheProgressWindowNeedsALauncherThatShowsIt) {
  // The option and its texts go into version 3 of the resource, and only for a launcher
  // whose features name the window: one that reads version 3 but shows no window would
  // refuse the unknown option and, with it, every text and name.
  static const struct {
    const char* what;
    uint8_t bits;
    bool accepted;
  } launchers[] = {
      {"before version 3", 0x03, false},
      {"version 3 without the window", 0x07, false},
      {"the window's bit", 0x17, true},
  };
  for (const auto& launcher : launchers) {
    ResourceTree tree;
    tree.types.push_back(Type(ResourceName::Number(24),
                              {Item(ResourceName::Number(1), {Language(0x409, BytesOf("<a/>"))})}));
    tree.types.push_back(
        Type(ResourceName::Number(10),
             {Item(ResourceName::Number(2),
                   {Language(0, {'S', 'L', 'f', 't', launcher.bits, 0x00, 0x00, 0x00})})}));
    const Bytes image = ImageWithSection(Serialized(tree, RsrcAddress));
    for (const char* option : {"--progress", "--progress-text"}) {
      SCOPED_TRACE(std::string(launcher.what) + ", " + option);
      Branding branding;
      if (std::string(option) == "--progress") {
        branding.vendor.progress = true;
      } else {
        VendorLanguageTexts texts;
        texts.language = "de";
        texts.progress = "Wird vorbereitet";
        branding.vendor.texts = {texts};
      }
      Bytes branded = image;
      std::string error;
      EXPECT_EQ(ApplyBranding(branding, {}, branded, error), launcher.accepted) << error;
      if (launcher.accepted) {
        EXPECT_EQ(ImageVendorOptions(branded), branding.vendor.progress ? VendorOptionProgress : 0);
        continue;
      }
      EXPECT_NE(error.find(option), std::string::npos) << error;
      EXPECT_NE(error.find("older"), std::string::npos) << error;
      EXPECT_EQ(branded, image);
    }
  }
}

}  // namespace
