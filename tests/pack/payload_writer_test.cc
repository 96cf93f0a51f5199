// BuildPayload: what it appends reads back through the launcher's reader, row by row, and
// every writer's rule is enforced before anything is returned.
#include "container/payload_writer.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "container/entry_names.h"
#include "container/payload_layout.h"
#include "support/bytes.h"
#include "model/memory_file.h"
#include "test_data.h"

namespace {

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// Sizes around a stored block's 65,535 bytes and well past a 32 KiB window.
std::vector<PackItem> SampleItems() {
  return {{"alpha.dll", Text(70000, 1)},
          {"empty.txt", {}},
          {"one", {0x5a}},
          {"noise.bin", Noise(262145, 9)},
          {"Installer.exe", Mixed(790753)},
          {std::string(63, 'n'), Text(65536, 2)}};
}

Bytes Launcher(const Bytes& image, const Bytes& payload) {
  Bytes file = image;
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

TEST(BuildPayload, ReadsBackThroughTheLaunchersReader) {
  // Every row inflates to its file, the streams follow the image in row order, and the
  // directory follows them, then the zero bytes that make the length a multiple of 8
  // and the trailer.
  const Bytes image = Noise(5000, 1);
  const std::vector<PackItem> items = SampleItems();
  Bytes payload;
  std::string error;
  ASSERT_TRUE(BuildPayload(static_cast<uint32_t>(image.size()), items, 9, payload, error)) << error;
  Bytes file = Launcher(image, payload);
  MemoryFile reader(file);

  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(reader, trailer));
  EXPECT_EQ(trailer.payloadStart, image.size());
  ASSERT_EQ(trailer.entryCount, items.size());
  EXPECT_EQ(file.size() % 8, 0u);
  const size_t directoryEnd = trailer.directoryOffset + 76 * items.size();
  ASSERT_LE(directoryEnd, file.size() - PayloadTrailerSize);
  EXPECT_EQ(Bytes(file.begin() + directoryEnd, file.end() - PayloadTrailerSize),
            Bytes(file.size() - PayloadTrailerSize - directoryEnd, 0));
  EXPECT_LT(file.size() - PayloadTrailerSize - directoryEnd, 8u);
  HeapBuffer directory;
  ASSERT_TRUE(ReadPayloadDirectory(reader, trailer, directory));

  uint32_t expectedOffset = static_cast<uint32_t>(image.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    PayloadEntry entry;
    DecodePayloadEntry(directory.get() + PayloadEntrySize * i, entry);
    EXPECT_EQ(entry.streamOffset, expectedOffset);
    expectedOffset += entry.storedSize;
    EXPECT_EQ(entry.inflatedSize, items[i].contents.size());
    EXPECT_EQ(std::string(entry.name), items[i].name);
    for (size_t b = items[i].name.size(); b < PayloadNameSize; ++b) {
      EXPECT_EQ(entry.name[b], 0) << "name field byte " << b;
    }
    HeapBuffer contents;
    ASSERT_TRUE(InflatePayloadEntry(reader, entry, contents));
    EXPECT_EQ(Bytes(contents.get(), contents.get() + entry.inflatedSize), items[i].contents);
  }
  EXPECT_EQ(expectedOffset, trailer.directoryOffset);
}

TEST(BuildPayload, EveryLevelMakesStreamsZlibInflates) {
  // At each level every file is one zlib stream with a 32 KiB window and no dictionary
  // that zlib's uncompress inflates byte for byte; level 0 stores (the stream is larger
  // than the text), and a higher level never makes the text larger.
  const std::vector<PackItem> items = {{"text.txt", Text(300000, 5)},
                                       {"mixed.bin", Mixed(200000)},
                                       {"empty.dat", {}},
                                       {"one", {0x5a}}};
  uint64_t previousTextSize = UINT64_MAX;
  for (int level : {0, 1, 6, 9, 12}) {
    SCOPED_TRACE(level);
    Bytes payload;
    std::string error;
    ASSERT_TRUE(BuildPayload(0, items, level, payload, error)) << error;
    MemoryFile reader(payload);
    PayloadTrailer trailer;
    HeapBuffer directory;
    ASSERT_TRUE(ReadPayloadTrailer(reader, trailer));
    ASSERT_TRUE(ReadPayloadDirectory(reader, trailer, directory));
    ASSERT_EQ(trailer.entryCount, items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(items[i].name);
      PayloadEntry entry;
      DecodePayloadEntry(directory.get() + PayloadEntrySize * i, entry);
      const unsigned char* stream = payload.data() + entry.streamOffset;
      ASSERT_GE(entry.storedSize, 2u);
      EXPECT_EQ(stream[0], 0x78) << "deflate with a 32 KiB window";
      EXPECT_EQ(stream[1] & 0x20, 0) << "no preset dictionary";
      Bytes contents(items[i].contents.size() + 1);
      uLongf length = static_cast<uLongf>(contents.size());
      ASSERT_EQ(uncompress(contents.data(), &length, stream, entry.storedSize), Z_OK);
      contents.resize(length);
      EXPECT_EQ(contents, items[i].contents);
    }
    PayloadEntry text;
    DecodePayloadEntry(directory.get(), text);
    if (level == 0) {
      EXPECT_GT(text.storedSize, items[0].contents.size());
    } else {
      EXPECT_LT(text.storedSize, items[0].contents.size() / 2);
    }
    EXPECT_LE(text.storedSize, previousTextSize);
    previousTextSize = text.storedSize;
  }
}

TEST(BuildPayload, SameBytesWhateverTheNumberOfWorkers) {
  // The output depends on the items and the level alone.
  const std::vector<PackItem> items = SampleItems();
  for (int level : {9, 12}) {
    SCOPED_TRACE(level);
    Bytes reference;
    std::string error;
    ASSERT_TRUE(BuildPayload(4096, items, level, reference, error)) << error;
    for (unsigned workers : {1u, 2u, 3u, 8u, 64u}) {
      SCOPED_TRACE(workers);
      Bytes payload;
      ASSERT_TRUE(BuildPayloadWithWorkers(4096, items, level, workers, payload, error)) << error;
      EXPECT_EQ(payload, reference);
    }
  }
}

TEST(BuildPayload, AnEmptyListGivesADirectoryOfNoRows) {
  // No items: the zero bytes that make 300 + 16 a multiple of 8, and the trailer,
  // pointing at the end of the image; none for an image of 304 bytes.
  Bytes payload;
  std::string error;
  ASSERT_TRUE(BuildPayload(300, {}, 9, payload, error)) << error;
  EXPECT_EQ(payload, Hex("00 00 00 00  2c 01 00 00  00 00 00 00  2c 01 00 00  4c 6e 50 6b"));
  ASSERT_TRUE(BuildPayload(304, {}, 9, payload, error)) << error;
  EXPECT_EQ(payload, Hex("30 01 00 00  00 00 00 00  30 01 00 00  4c 6e 50 6b"));
}

TEST(BuildPayload, RefusesBrokenWritersRules) {
  // Each broken rule gives false, a message naming the cause, and no payload.
  static const struct {
    const char* what;
    std::vector<std::string> names;
    int level;
    const char* message;
  } cases[] = {
      {"empty name", {""}, 9, "may not be empty"},
      {"64 characters", {std::string(64, 'a')}, 9, "at most 63"},
      {"backslash", {"sub\\a.dll"}, 9, "'\\' or '/'"},
      {"slash", {"../a.dll"}, 9, "'\\' or '/'"},
      {"colon", {"a.exe:stream"}, 9, "':'"},
      {"drive", {"c:"}, 9, "':'"},
      {"dot", {"."}, 9, "not file names"},
      {"dot dot", {".."}, 9, "not file names"},
      {"device", {"CON"}, 9, "reserved device name"},
      {"device with extension", {"nul.txt"}, 9, "reserved device name"},
      {"device in mixed case", {"Lpt9.dll"}, 9, "reserved device name"},
      {"console device", {"conout$"}, 9, "reserved device name"},
      {"NUL inside", {std::string("a\0b", 3)}, 9, "NUL character"},
      {"64 bytes of 32 Cyrillic letters", {Repeat("\xD0\x96", 32)}, 9, "64 bytes"},
      {"overlong slash", {"a\xC0\xAF.txt"}, 9, "overlong form at byte 1"},
      {"overlong NUL in three bytes", {"\xE0\x80\x80"}, 9, "overlong form at byte 0"},
      {"overlong U+FFFF in four bytes", {"x\xF0\x8F\xBF\xBF"}, 9, "overlong form at byte 1"},
      {"high surrogate", {"a\xED\xA0\x80.txt"}, 9, "surrogate"},
      {"low surrogate", {"\xED\xBF\xBF"}, 9, "surrogate"},
      {"surrogate pair in CESU-8", {"\xED\xA0\xBD\xED\xB8\x80"}, 9, "U+DFFF) at byte 0"},
      {"two bytes cut short", {"ab\xD0"}, 9, "cut short at byte 2"},
      {"three bytes cut short", {"\xE8\xAF.txt"}, 9, "cut short at byte 0"},
      {"four bytes cut short by ASCII", {"a\xF0\x9F\x98z"}, 9, "cut short at byte 1"},
      {"lone continuation byte", {"a\x80"}, 9, "continuation byte without a lead"},
      {"Latin-1 e acute", {"caf\xE9.txt"}, 9, "cut short at byte 3"},
      {"U+110000", {"\xF4\x90\x80\x80"}, 9, "above U+10FFFF"},
      {"lead byte F5", {"\xF5\x80\x80\x80"}, 9, "above U+10FFFF"},
      {"byte FF", {"a\xFF"}, 9, "never uses"},
      {"bad byte shown escaped", {"caf\xE9.txt"}, 9, "\"caf\\xe9.txt\""},
      {"duplicate", {"a.dll", "b.dll", "a.dll"}, 9, "\"a.dll\" and \"a.dll\""},
      {"duplicate in other case", {"Setup.exe", "setup.EXE"}, 9, "ignore case"},
      {"level below 0", {"a.exe"}, -1, "level -1 is not between 0 and 12"},
      {"level above 12", {"a.exe"}, 13, "level 13 is not between 0 and 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PackItem> items;
    for (const std::string& name : c.names) items.push_back({name, Text(100, 1)});
    Bytes payload = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(BuildPayload(1000, items, c.level, payload, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(payload.empty());
  }
}

TEST(FindDuplicateName, IgnoresLetterCaseAsWindowsDoes) {
  // Two names are one file name on Windows when they differ only in the case of their
  // letters, in ASCII and beyond; a difference in anything else keeps them apart.
  static const struct {
    const char* what;
    const char* a;
    const char* b;
    bool duplicate;
  } cases[] = {
      {"same bytes", "setup.exe", "setup.exe", true},
      {"ASCII", "Setup.EXE", "sETUP.exe", true},
      {"Latin-1", "\xC3\x84rger.txt", "\xC3\xA4rger.txt", true},       // Ä, ä
      {"Latin-1 last capital", "\xC3\x9E.txt", "\xC3\xBE.txt", true},  // Þ, þ
      {"Latin Extended-A",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "\xC5\x82\xC3\x93"
       "D\xC5\xB9",
       true},                                                              // Łódź, łÓDŹ
      {"Y with diaeresis", "\xC5\xB8", "\xC3\xBF", true},                  // Ÿ, ÿ
      {"Greek", "\xCE\x91\xCE\xA9", "\xCE\xB1\xCF\x89", true},             // ΑΩ, αω
      {"Greek with tonos", "\xCE\x86\xCE\x8F", "\xCE\xAC\xCF\x8E", true},  // ΆΏ, άώ
      {"Greek final sigma", "\xCE\xA3", "\xCF\x82", true},                 // Σ, ς
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x87\xD1\x82\xD0\xB8.txt",
       "\xD0\x9F\xD0\xA0\xD0\x9E\xD0\xA7\xD0\xA2\xD0\x98.TXT", true},  // Прочти, ПРОЧТИ
      {"Cyrillic Io and Ukrainian Ie", "\xD0\x81\xD0\x84", "\xD1\x91\xD1\x94", true},  // ЁЄ, ёє
      {"Cyrillic Supplement", "\xD4\xAE", "\xD4\xAF", true},  // U+052E, U+052F
      {"Armenian", "\xD4\xB1", "\xD5\xA1", true},             // Ա, ա
      {"fullwidth Latin", "\xEF\xBC\xA1\xEF\xBC\xBA", "\xEF\xBD\x81\xEF\xBD\x9A",
       true},  // ＡＺ, ａｚ
      {"a non-letter", "setup-1.exe", "setup_1.exe", false},
      {"multiplication and division signs", "\xC3\x97", "\xC3\xB7", false},  // ×, ÷
      {"Cyrillic i and short i", "\xD0\xB8", "\xD0\xB9", false},             // и, й
      {"Latin A and Cyrillic A", "A", "\xD0\x90", false},
      {"Latin-1 e acute and plain e", "\xC3\x89", "e", false},     // É, e
      {"capital I with dot and plain i", "\xC4\xB0", "i", false},  // İ, i
      {"sharp s and ss", "\xC3\x9F", "ss", false},                 // ß
      {"fullwidth and ASCII", "\xEF\xBC\xA1", "a", false},         // Ａ, a
      {"Chinese", "\xE8\xAF\xB4\xE6\x98\x8E", "\xE8\xAF\xB4\xE6\x98\x8F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t first = 9, second = 9;
    EXPECT_EQ(FindDuplicateName({"other.dll", c.a, c.b}, first, second), c.duplicate);
    if (c.duplicate) {
      EXPECT_EQ(first, 1u);
      EXPECT_EQ(second, 2u);
    }
  }
}

TEST(BuildPayload, AcceptsNamesAtTheirBounds) {
  // 1 and 63 bytes, devices as part of a longer name, names that differ in more than
  // case, and UTF-8 at the edges of each sequence length are all taken, byte for byte.
  std::vector<PackItem> items = {
      {"a", {}},
      {std::string(63, 'x'), {}},
      {"console.dll", {}},
      {"com10.dll", {}},
      {"lpt", {}},
      {"Setup.exe", {}},
      {"Setup.exe.bak", {}},
      {"\xD0\x9F\xD1\x80\xD0\xBE\xD1\x87\xD1\x82\xD0\xB8.txt", {}},  // Прочти.txt
      {"\xE8\xAF\xB4\xE6\x98\x8E.txt", {}},                          // 说明.txt
      {"\xF0\x9F\x93\xA6.dat", {}},                                  // U+1F4E6
      {"x" + Repeat("\xD0\x96", 31), {}},                            // 63 bytes
      {"\xC2\x80\xDF\xBF", {}},                                      // U+0080, U+07FF
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", {}},  // U+0800, U+D7FF, U+E000, U+FFFF
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {}},                  // U+10000, U+10FFFF
  };
  Bytes payload;
  std::string error;
  ASSERT_TRUE(BuildPayload(0, items, 9, payload, error)) << error;
  PayloadTrailer trailer;
  ASSERT_TRUE(DecodePayloadTrailer(&payload[payload.size() - 16], trailer));
  ASSERT_EQ(trailer.entryCount, items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(&payload[trailer.directoryOffset + 76 * i], entry);
    EXPECT_EQ(std::string(entry.name), items[i].name);
  }
}

TEST(BuildPayload, KeepsEveryPositionBelow2GiB) {
  // The file's length is a multiple of 8, so the trailer's position is too: it may be
  // 0x7FFFFFF8, never 0x80000000. Probed with an empty file (the smallest stream) and
  // with a noise file whose stream is only known after compression; `above` is where
  // the directory would end without the padding, less 0x7FFFFFF8.
  const std::vector<PackItem> noise = {{"noise.bin", Noise(1000, 4)}};
  Bytes payload;
  std::string error;
  static const struct {
    const char* what;
    bool emptyFile;
    int above;
  } cases[] = {
      {"empty file, padded up to 0x7FFFFFF8", true, -7},
      {"empty file, trailer at 0x7FFFFFF8", true, 0},
      {"empty file, padded up to 0x80000000", true, 1},
      {"noise, padded up to 0x7FFFFFF8", false, -1},
      {"noise, trailer at 0x7FFFFFF8", false, 0},
      {"noise, padded up to 0x80000000", false, 1},
      {"noise, trailer at 0x80000000", false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<PackItem> items =
        c.emptyFile ? std::vector<PackItem>{{"empty.exe", {}}} : noise;
    Bytes alone;
    ASSERT_TRUE(BuildPayload(0, items, 9, alone, error)) << error;
    PayloadTrailer fields;
    ASSERT_TRUE(DecodePayloadTrailer(&alone[alone.size() - 16], fields));
    const uint32_t stored = fields.directoryOffset;
    uint32_t image = static_cast<uint32_t>(0x7FFFFFF8u - 76 - stored + c.above);
    bool built = BuildPayload(image, items, 9, payload, error);
    EXPECT_EQ(built, c.above <= 0) << error;
    if (built) {
      PayloadTrailer trailer;
      ASSERT_TRUE(DecodePayloadTrailer(&payload[payload.size() - 16], trailer));
      EXPECT_EQ(trailer.directoryOffset, image + stored);
      EXPECT_EQ(image + payload.size() - 16, 0x7FFFFFF8u);
    } else {
      EXPECT_NE(error.find("2 GiB"), std::string::npos) << error;
      EXPECT_TRUE(payload.empty());
    }
  }
}

TEST(BuildPayload, RefusesAnImageThatLeavesNoRoom) {
  // An image that reaches 2 GiB by itself is refused before anything is compressed.
  Bytes payload;
  std::string error;
  EXPECT_FALSE(BuildPayload(0x80000000u, {{"a.exe", Text(10, 1)}}, 9, payload, error));
  EXPECT_NE(error.find("2 GiB"), std::string::npos) << error;
  EXPECT_FALSE(BuildPayload(0xFFFFFFFFu, {}, 9, payload, error));
}

}  // namespace
