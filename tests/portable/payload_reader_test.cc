#include "format/payload_reader.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "format/payload_format.h"
#include "support/bytes.h"
#include "model/memory_file.h"
#include "support/payload_bytes.h"
#include "support/xz_bytes.h"

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
// A block the heap cannot give must come back as null, as the launcher's heap gives
// it, instead of ending the test: the reader asks for blocks of up to 4 GiB here.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#endif

namespace {

using ReadLog = std::vector<std::pair<uint32_t, uint32_t>>;

// Goes through the stored form of a row and the real decoder, so the entry carries the full 64
// bytes of its name field just as one read from a file would.
PayloadEntry EntryOf(uint32_t streamOffset, uint32_t storedSize, uint32_t inflatedSize,
                     const Bytes& nameField) {
  Bytes row = RowBytes(streamOffset, storedSize, inflatedSize, nameField);
  PayloadEntry entry;
  DecodePayloadEntry(row.data(), entry);
  return entry;
}

// Does no range check: the index must be below the number of rows that were read into the buffer.
PayloadEntry RowOf(const HeapBuffer& entries, uint32_t index) {
  PayloadEntry entry;
  DecodePayloadEntry(entries.get() + PayloadEntrySize * index, entry);
  return entry;
}

Bytes ContentsOf(const HeapBuffer& contents, uint32_t size) {
  // A missing block turns into a text of its own, so a comparison fails with a mismatch where
  // reading through the null pointer would crash the test.
  if (contents.get() == nullptr) return BytesOf("<no block>");
  return Bytes(contents.get(), contents.get() + size);
}

// The example launcher file: a 122880-byte image, the three streams in row order
// right behind it, 537046 bytes that no row lists between rows 1 and 2, and the
// directory right before the trailer. Each stream is a real level-9 zlib stream of
// its row's contents, filled out to its storedSize with bytes the reader ignores.
struct ExampleRow {
  // Position counted from the start of the file.
  uint32_t streamOffset;
  // Bytes set aside in the file, which may be more than the stream needs.
  uint32_t storedSize;
  uint32_t inflatedSize;
  const char* name;
};
// The numbers interlock. 122880 + 180766 = 303646 is where row 1 starts, and it ends at 303646 +
// 110704 = 414350. The unlisted 537046 bytes lead to 951396, and 951396 + 518591 = 1469987 is
// where the directory begins.
const ExampleRow exampleRows[] = {
    {122880, 180766, 348160, "libcore.dll"},
    {303646, 110704, 245408, "libview.dll"},
    {951396, 518591, 1081344, "Installer.exe"},
};
// Three rows of 76 bytes take 228, so the trailer stands at 1469987 + 228 = 1470215, and its 16
// bytes end the file at 1470231.
constexpr uint32_t ExampleLength = 1470231;
constexpr uint32_t ExampleImageLength = 122880;
constexpr uint32_t ExampleDirectoryOffset = 1469987;
constexpr uint32_t ExampleTrailerPosition = 1470215;

// Contents and streams are in row order, so index i matches exampleRows[i].
struct Example {
  Bytes file;
  std::vector<Bytes> contents;
  std::vector<Bytes> streams;  // the zlib streams alone, before their filling
};

// Builds the file piece by piece in file order, since each offset follows from what was appended
// before it. The payloadStart value only ends up in the trailer and moves nothing.
Example MakeExample(uint32_t payloadStart) {
  Example example;
  Bytes image = BytesOf("MZ");
  Bytes rest = Noise(ExampleImageLength - 2, 1);
  image.insert(image.end(), rest.begin(), rest.end());
  PayloadFileBuilder builder(image);
  for (unsigned i = 0; i < 3; ++i) {
    const ExampleRow& row = exampleRows[i];
    // Mostly noise, so the stream takes most of its storedSize; the rest repeats.
    Bytes contents = Noise(row.storedSize * 4 / 5, 100 + i);
    // For row 0, 180766 * 4 / 5 = 144612 bytes are noise, and the remaining 203548 of the 348160
    // repeat a ten-character text that compresses to very little.
    for (size_t k = contents.size(); k < row.inflatedSize; ++k) {
      contents.push_back(static_cast<unsigned char>("stagelift "[k % 10]));
    }
    Bytes stream = ZlibCompress(contents, 9);
    Bytes stored = stream;
    // The stream must not be longer than storedSize, or this unsigned difference would wrap to a
    // huge length. Keeping the noise to four fifths leaves the room.
    Bytes filling = Noise(row.storedSize - stream.size(), 200 + i);
    stored.insert(stored.end(), filling.begin(), filling.end());
    // The gap has to go in before the third file is added; otherwise that stream would start at
    // 414350 and the offset check below would fail.
    if (i == 2) builder.Append(Noise(951396 - 414350, 300));
    EXPECT_EQ(builder.AddFile(row.name, stored, row.inflatedSize), row.streamOffset);
    example.contents.push_back(std::move(contents));
    example.streams.push_back(std::move(stream));
  }
  example.file = builder.Finish(payloadStart);
  return example;
}

// Built once and shared, because compressing the three files is slow work to repeat. A test that
// wants to change bytes takes a copy.
const Example& TheExample() {
  static const Example example = MakeExample(ExampleImageLength);
  return example;
}

TEST(PayloadExample, LaysOutAsTheContractStates) {
  // The builder reproduces the example's offsets and bytes before the reader is tried.
  const Example& example = TheExample();
  ASSERT_EQ(example.file.size(), ExampleLength);
  Bytes trailer(example.file.end() - 16, example.file.end());
  // Little-endian fields: 0x0001E000 is 122880, then 3 rows, then 0x00166E23, which is 1469987,
  // and last the four characters LnPk.
  EXPECT_EQ(trailer, Hex("00 E0 01 00  03 00 00 00  23 6E 16 00  4C 6E 50 6B"));
  Bytes row0(example.file.begin() + ExampleDirectoryOffset,
             example.file.begin() + ExampleDirectoryOffset + 12 + 64);
  // The three numbers of row 0 in the same byte order: 0x0001E000 = 122880, 0x0002C21E = 180766
  // and 0x00055000 = 348160. The 64-byte name field completes the 76 bytes.
  Bytes expected = Hex("00 E0 01 00  1E C2 02 00  00 50 05 00");
  Bytes name = NameField("libcore.dll");
  expected.insert(expected.end(), name.begin(), name.end());
  EXPECT_EQ(row0, expected);
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Strictly less, so every row really has filling behind its stream and the later reads prove
    // that it is ignored.
    EXPECT_LT(example.streams[i].size(), exampleRows[i].storedSize);
    // 78 DA opens a zlib stream with a 32 KiB window at the highest compression level.
    EXPECT_EQ(example.file[exampleRows[i].streamOffset], 0x78);
    EXPECT_EQ(example.file[exampleRows[i].streamOffset + 1], 0xDA);
  }
}

TEST(PayloadExample, ReadsBackFieldByFieldWithOneReadPerPiece) {
  // Trailer, headers (for a certificate table), directory and each stream are read once
  // each, and the unlisted bytes never.
  const Example& example = TheExample();
  MemoryFile file(example.file);
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  EXPECT_EQ(trailer.payloadStart, ExampleImageLength);
  EXPECT_EQ(trailer.entryCount, 3u);
  EXPECT_EQ(trailer.directoryOffset, ExampleDirectoryOffset);
  EXPECT_EQ(trailer.magic, PayloadMagic);

  HeapBuffer entries;
  ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(exampleRows[i].name);
    PayloadEntry entry = RowOf(entries, i);
    EXPECT_EQ(entry.streamOffset, exampleRows[i].streamOffset);
    EXPECT_EQ(entry.storedSize, exampleRows[i].storedSize);
    EXPECT_EQ(entry.inflatedSize, exampleRows[i].inflatedSize);
    EXPECT_STREQ(entry.name, exampleRows[i].name);
    // Compares the zeros behind the name too, which the string comparison above does not reach.
    EXPECT_EQ(Bytes(entry.name, entry.name + 64), NameField(exampleRows[i].name));
    HeapBuffer contents;
    ASSERT_TRUE(InflatePayloadEntry(file, entry, contents));
    EXPECT_TRUE(ContentsOf(contents, entry.inflatedSize) == example.contents[i]);
  }
  // Each stream is read with its whole storedSize, filling included. Nothing between 414350 and
  // 951396 appears, and 228 is the three rows fetched together.
  EXPECT_EQ(file.readLog(), (ReadLog{{ExampleTrailerPosition, 16},
                                     {0, 4096},
                                     {ExampleDirectoryOffset, 228},
                                     {122880, 180766},
                                     {303646, 110704},
                                     {951396, 518591}}));
  EXPECT_TRUE(IsProgramName(RowOf(entries, 2).name));
  EXPECT_FALSE(IsProgramName(RowOf(entries, 0).name));
}

TEST(PayloadExample, PayloadStartHasNoEffect) {
  // Whatever payloadStart holds, the same rows come back.
  for (uint32_t payloadStart : {0u, 1u, 122879u, ExampleLength, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(payloadStart);
    Bytes bytes = TheExample().file;
    // payloadStart is the first field of the trailer, so its position is that of the trailer.
    StoreU32(bytes.data() + ExampleTrailerPosition, payloadStart);
    MemoryFile file(bytes);
    PayloadTrailer trailer;
    ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
    EXPECT_EQ(trailer.payloadStart, payloadStart);
    HeapBuffer entries;
    ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
    for (uint32_t i = 0; i < trailer.entryCount; ++i) {
      HeapBuffer contents;
      EXPECT_TRUE(InflatePayloadEntry(file, RowOf(entries, i), contents));
    }
  }
}

TEST(PayloadFormat, EncodesAndDecodesTheExampleBytes) {
  // Fields are little-endian at fixed offsets, and a row keeps the bytes after its NUL.
  PayloadTrailer trailer{122880, 3, 1469987, PayloadMagic};
  unsigned char bytes[16];
  EncodePayloadTrailer(trailer, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 16), Hex("00E00100 03000000 236E1600 4C6E506B"));
  PayloadTrailer decoded;
  EXPECT_TRUE(DecodePayloadTrailer(bytes, decoded));
  EXPECT_EQ(decoded.payloadStart, 122880u);
  EXPECT_EQ(decoded.entryCount, 3u);
  EXPECT_EQ(decoded.directoryOffset, 1469987u);

  // The explicit length of 11 keeps the NUL and the five characters after it, which a plain
  // literal would lose. The entry's name then reads as a.dll, yet encoding it again must give back
  // all 76 bytes.
  Bytes row = RowBytes(122880, 180766, 348160, NameField(std::string("a.dll\0junk\\", 11)));
  PayloadEntry entry;
  DecodePayloadEntry(row.data(), entry);
  EXPECT_EQ(entry.streamOffset, 122880u);
  EXPECT_EQ(entry.storedSize, 180766u);
  EXPECT_EQ(entry.inflatedSize, 348160u);
  EXPECT_STREQ(entry.name, "a.dll");
  unsigned char encoded[76];
  EncodePayloadEntry(entry, encoded);
  EXPECT_EQ(Bytes(encoded, encoded + 76), row);
  EXPECT_EQ(LoadU32(Hex("78 56 34 12").data()), 0x12345678u);
}

TEST(PayloadTrailer, ReadsOnlyWellFormedTrailersBelow2GiB) {
  // The last 16 bytes count only with the magic, below 2 GiB and below 4 GiB of length.
  static const Bytes good = TrailerBytes(7, 2, 0x100);
  Bytes image = BytesOf("MZ");
  Bytes noise = Noise(4094, 5);
  image.insert(image.end(), noise.begin(), noise.end());
  // Dropping the first byte keeps the magic at the very end, so only the length can cause the
  // refusal.
  Bytes fifteen(good.begin() + 1, good.end());
  struct Case {
    const char* what;
    Bytes file;
    // Where the bytes of the file stand, which makes a huge file without holding one in memory; 0
    // leaves them at the start.
    uint64_t placeAt;
    // A length reported in place of the real one; 0 reports the real one.
    uint64_t pretendSize;
    bool failGetSize;
    bool accepted;
  };
  // The limit is on the trailer's position, the length less 16, so 0x7FFFFFFF passes and
  // 0x80000000 does not. The case of 4 GiB and 16 bytes guards against a length cut to 32 bits:
  // 0x100000010 would become 16, and the good trailer at position 0 would then be found.
  const Case cases[] = {
      {"exactly a trailer, at position 0", good, 0, 0, false, true},
      {"trailer position 0x7FFFFFF0, a file of 2 GiB", good, 0x7FFFFFF0u, 0, false, true},
      {"trailer position 0x7FFFFFFF", good, 0x7FFFFFFFu, 0, false, true},
      {"trailer position 0x80000000, one byte longer", good, 0x80000000u, 0, false, false},
      {"trailer position 0xFFFFFFEF", good, 0xFFFFFFEFu, 0, false, false},
      {"a file of 4 GiB less one byte", good, 0, 0xFFFFFFFFu, false, false},
      {"a file of 4 GiB", good, 0, 0x100000000u, false, false},
      {"a file of 4 GiB and 16 bytes", good, 0, 0x100000010u, false, false},
      {"the length cannot be obtained", good, 0, 0, true, false},
      {"an empty file", {}, 0, 0, false, false},
      {"15 bytes ending in the magic", fifteen, 0, 0, false, false},
      {"magic in lower case", TrailerBytes(7, 2, 0x100, "lnpk"), 0, 0, false, false},
      {"magic in upper case", TrailerBytes(7, 2, 0x100, "LNPK"), 0, 0, false, false},
      {"magic reversed", TrailerBytes(7, 2, 0x100, "kPnL"), 0, 0, false, false},
      {"magic zero", TrailerBytes(7, 2, 0x100, std::string(4, '\0')), 0, 0, false, false},
      {"an executable with no payload", image, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(c.file);
    if (c.placeAt != 0) file.PlaceAt(c.placeAt);
    if (c.pretendSize != 0) file.PretendSize(c.pretendSize);
    if (c.failGetSize) file.FailGetSize();
    PayloadTrailer trailer;
    EXPECT_EQ(ReadPayloadTrailer(file, trailer), c.accepted);
    // The end, then the headers (at most 4096 bytes, never past the end), which decide
    // whether a certificate table holds the end or the trailer lies in front of one.
    EXPECT_LE(file.reads(), 2);
    if (c.accepted) {
      // A file of 16 bytes has only those 16 to read as headers, while the ones placed near 2 GiB
      // give the full 4096.
      const uint32_t headers =
          static_cast<uint32_t>(std::min<uint64_t>(c.placeAt + c.file.size(), 4096));
      EXPECT_EQ(file.readLog(), (ReadLog{{static_cast<uint32_t>(c.placeAt), 16}, {0, headers}}));
      EXPECT_EQ(trailer.payloadStart, 7u);
      EXPECT_EQ(trailer.entryCount, 2u);
      EXPECT_EQ(trailer.directoryOffset, 0x100u);
    }
  }
}

// The largest count gives 56512727 * 76 = 4294967252, only 43 below the highest 32-bit value, so
// one more row cannot fit. A wrapped length would make a tiny read pass for a huge directory.
TEST(PayloadFormat, DirectoryLengthNeverWraps) {
  // entryCount × 76 is taken in full; a count whose directory passes 32 bits fails.
  const struct {
    uint32_t entryCount;
    bool fits;
    uint32_t length;
  } cases[] = {
      {0, true, 0},
      {1, true, 76},
      {3, true, 228},
      {56512727, true, 4294967252u},  // the largest count whose directory fits
      {56512728, false, 0},           // 76-fold is 0x100000020: would wrap to 32
      {0x40000000, false, 0},         // 76-fold is 19 * 2^32: would wrap to 0
      {0x80000000, false, 0},
      {0xFFFFFFFF, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entryCount);
    // The length is compared only after a success; what a refusal leaves in it is not laid down
    // here.
    uint32_t length = 12345;
    EXPECT_EQ(PayloadDirectoryLength(c.entryCount, length), c.fits);
    if (c.fits) {
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(PayloadDirectory, ReadsExactlyTheRowsInsideTheFile) {
  // One read of the whole directory, which must lie inside the file below 2 GiB.
  SamplePayload sample = MakeSamplePayload();
  const uint32_t end = static_cast<uint32_t>(sample.file.size());
  const uint32_t directory = sample.directoryOffset;
  // Fixes the layout that the cases count from: two rows of 76 bytes, then the trailer, 168 bytes
  // in all. Three rows would need 228, which is the overrun of 60.
  ASSERT_EQ(directory + 2 * 76 + 16, end);
  struct Case {
    const char* what;
    uint32_t entryCount;
    uint32_t directoryOffset;
    bool accepted;
    // Tells the two kinds of refusal apart: 0 when the offset or the length is rejected before the
    // file is touched, 1 when the read is tried and fails for lack of bytes.
    int reads;
  };
  // Rows may overlap the trailer, as the case at end - 152 shows. A directory without rows is a
  // read of 0 bytes, which succeeds even far past the end, provided its offset is below
  // 0x80000000.
  const Case cases[] = {
      {"two rows right before the trailer", 2, directory, true, 1},
      {"one row more overruns the end by 60 bytes", 3, directory, false, 1},
      {"two rows ending at the very end", 2, end - 152, true, 1},
      {"two rows running one byte past the end", 2, end - 151, false, 1},
      {"rows starting past the end", 1, end + 1, false, 1},
      {"no rows at 0", 0, 0, true, 1},
      {"no rows at the end of the file", 0, end, true, 1},
      {"no rows at 0x7FFFFFFF, far past the end", 0, 0x7FFFFFFF, true, 1},
      {"no rows at 0x80000000", 0, 0x80000000u, false, 0},
      {"no rows at 0xFFFFFFFF", 0, 0xFFFFFFFFu, false, 0},
      {"rows at 0x80000000", 2, 0x80000000u, false, 0},
      {"56512728 rows, whose length would wrap to 32", 56512728, 0, false, 0},
      {"0x40000000 rows, whose length would wrap to 0", 0x40000000, 0, false, 0},
      {"0x80000000 rows", 0x80000000u, 0, false, 0},
      {"0x80000001 rows", 0x80000001u, 0, false, 0},
      {"0xFFFFFFFF rows", 0xFFFFFFFFu, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(sample.file);
    PayloadTrailer trailer{0, c.entryCount, c.directoryOffset, PayloadMagic};
    HeapBuffer entries;
    // The buffer starts out with a block, so a failure has to release it; an empty buffer would
    // pass the check below without proving anything.
    ASSERT_TRUE(entries.Allocate(8));
    EXPECT_EQ(ReadPayloadDirectory(file, trailer, entries), c.accepted);
    EXPECT_EQ(file.reads(), c.reads);
    if (c.accepted) {
      // Holds for zero rows as well: an empty directory still comes back as a block, which keeps
      // null for failure alone.
      ASSERT_NE(entries.get(), nullptr);
      EXPECT_EQ(file.readLog()[0].second, c.entryCount * 76);
    } else {
      EXPECT_EQ(entries.get(), nullptr) << "a failed read holds nothing";
    }
  }
}

TEST(PayloadDirectory, RowsAreUsedAsTheyStand) {
  // The directory read takes no field of a row into account; the rows come back in order.
  SamplePayload sample = MakeSamplePayload();
  MemoryFile file(sample.file);
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  HeapBuffer entries;
  ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
  ASSERT_EQ(trailer.entryCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sample.names[i]);
    PayloadEntry entry = RowOf(entries, i);
    EXPECT_EQ(entry.streamOffset, sample.streamOffsets[i]);
    EXPECT_EQ(entry.storedSize, sample.storedSizes[i]);
    EXPECT_EQ(entry.inflatedSize, sample.contents[i].size());
    EXPECT_EQ(std::string(entry.name), sample.names[i]);
  }
}

// Name fields the reader must refuse before it reads or allocates anything.
struct NameCase {
  const char* what;
  std::string field;  // the bytes of the 64-byte field, zero-filled behind
};
// Shared by the test of the name check and the test of inflation. Windows takes CON, NUL, COM1 and
// the like as devices in any letter case and with any extension, and drops trailing dots and
// blanks, so writing "nul.exe" would create no file. Superscript digits after COM and LPT count as
// digits there.
const std::vector<NameCase>& RefusedNames() {
  static const std::vector<NameCase> names = {
      {"empty", ""},
      {"no NUL in the 64 bytes", std::string(64, 'a')},
      {"a backslash", "sub\\setup.exe"},
      {"a leading backslash", "\\setup.exe"},
      {"a slash", "sub/setup.exe"},
      {"up to the parent", "..\\setup.exe"},
      {"up to the parent with a slash", "../setup.exe"},
      {"a drive", "C:setup.exe"},
      {"a stream of another file", "setup.exe:payload"},
      {".", "."},
      {"..", ".."},
      {"CON", "CON"},
      {"con", "con"},
      {"Con with an extension", "Con.txt"},
      {"CON with two extensions", "CON.tar.gz"},
      {"CON with a trailing dot", "CON."},
      {"CON with a blank before the extension", "CON .txt"},
      {"CON with trailing blanks", "CON  "},
      {"PRN", "prn.log"},
      {"AUX", "AUX"},
      {"NUL", "nul.exe"},
      {"COM1", "COM1"},
      {"com9.dll", "com9.dll"},
      {"COM0", "COM0"},
      {"LPT1", "LPT1"},
      {"lpt9 with an extension", "lpt9.txt"},
      {"LPT0", "LPT0"},
      {"COM with superscript one (code page 1252)", "COM\xB9"},
      {"LPT with superscript two (code page 1252)", "LPT\xB2.txt"},
      {"COM with superscript three (UTF-8)", "COM\xC2\xB3"},
      {"CONIN$", "CONIN$"},
      {"conout$ with an extension", "conout$.log"},
  };
  return names;
}

TEST(PayloadName, SafeEntryNamesAreBarePlainFileNames) {
  // Only a bare name of a plain file passes: no path, drive, stream or device.
  for (const NameCase& c : RefusedNames()) {
    SCOPED_TRACE(c.what);
    Bytes field(c.field.begin(), c.field.end());
    field.resize(64, 0);
    EXPECT_FALSE(IsSafeEntryName(reinterpret_cast<const char*>(field.data())));
    if (c.field.size() < 64) {
      EXPECT_FALSE(IsSafeEntryNameText(c.field.c_str()));
    }
  }
  const struct {
    const char* what;
    std::string field;
  } accepted[] = {
      {"63 characters", std::string(59, 'n') + ".exe"},
      {"one character", "a"},
      {"bytes after the NUL are not looked at", std::string("a.dll\0..\\/:CON", 14)},
      {"dots inside", "a..b.dll"},
      {"a leading dot", ".config"},
      {"CONSOLE is no device", "CONSOLE.dll"},
      {"COM10 is no device", "COM10"},
      {"COMA is no device", "COMA.txt"},
      {"LPT is no device", "LPT"},
      {"a device name as the extension", "setup.con"},
      {"a device name inside", "iconic.exe"},
      {"a blank inside", "my setup.exe"},
      {"UTF-8 beyond ASCII", "Grüße 说明.txt"},
      {"DEL and C1 controls, which Windows allows", "a\x7F\xC2\x9B.txt"},
      {"a bidirectional mark that is no control (U+200F)", "a\xE2\x80\x8F.txt"},
      {"next to the controls: U+2029 and U+206A", "a\xE2\x80\xA9\xE2\x81\xAA.txt"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.what);
    Bytes field(c.field.begin(), c.field.end());
    field.resize(64, 0);
    EXPECT_TRUE(IsSafeEntryName(reinterpret_cast<const char*>(field.data())));
    EXPECT_TRUE(IsSafeEntryNameText(c.field.c_str()));
  }
  EXPECT_FALSE(IsSafeEntryNameText(std::string(64, 'a').c_str())) << "64 characters";
}

TEST(PayloadName, ClassifiesWhatWindowsWouldWriteUnderAnotherName) {
  // What extract refused by its own rules before, the launcher and verify now refuse by
  // the same classification: text that is not UTF-8, characters Windows refuses, a
  // trailing dot or space that Windows drops ("setup.exe." would be written to
  // "setup.exe"), and bidirectional controls that make a name read as another.
  static const struct {
    const char* what;
    std::string name;
    EntryNameFault fault;
  } cases[] = {
      {"a Latin-1 byte", "caf\xE9.txt", EntryNameFault::NotUtf8},
      {"two bytes that are not UTF-8", "a\xFF\xFE.txt", EntryNameFault::NotUtf8},
      {"COM with a code page 1252 superscript", "COM\xB9", EntryNameFault::NotUtf8},
      {"an overlong dot", "a\xC0\xAE", EntryNameFault::NotUtf8},
      {"a surrogate", "a\xED\xA0\x80.txt", EntryNameFault::NotUtf8},
      {"not UTF-8 comes before too long", std::string(70, 'a') + "\xFF", EntryNameFault::NotUtf8},
      {"a tab", "a\tb.txt", EntryNameFault::Forbidden},
      {"ESC", "\x1b[2Ja.txt", EntryNameFault::Forbidden},
      {"unit separator", "a\x1f", EntryNameFault::Forbidden},
      {"<", "a<b.txt", EntryNameFault::Forbidden},
      {">", "a>b.txt", EntryNameFault::Forbidden},
      {"a double quote", "a\"b.txt", EntryNameFault::Forbidden},
      {"|", "a|b.txt", EntryNameFault::Forbidden},
      {"?", "a?.txt", EntryNameFault::Forbidden},
      {"*", "*.txt", EntryNameFault::Forbidden},
      {"a trailing dot", "a.txt.", EntryNameFault::TrailingDotOrSpace},
      {"the program with a trailing dot", "setup.exe.", EntryNameFault::TrailingDotOrSpace},
      {"three dots", "...", EntryNameFault::TrailingDotOrSpace},
      {"a trailing space", "setup.exe ", EntryNameFault::TrailingDotOrSpace},
      {"a device comes first", "CON.", EntryNameFault::Device},
      {"U+202E, right-to-left override", "setup\xE2\x80\xAEtxt.exe", EntryNameFault::BidiControl},
      {"U+202A, the first embedding",
       "\xE2\x80\xAA"
       "a.exe",
       EntryNameFault::BidiControl},
      {"U+2066, the first isolate", "a\xE2\x81\xA6.exe", EntryNameFault::BidiControl},
      {"U+2069, the last isolate",
       "a.ex\xE2\x81\xA9"
       "e",
       EntryNameFault::BidiControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClassifyEntryName(c.name.data(), c.name.size()), c.fault);
    Bytes field(c.name.begin(), c.name.end());
    field.resize(std::max<size_t>(field.size() + 1, 64), 0);
    if (c.name.size() < 64) {
      EXPECT_EQ(ClassifyEntryNameField(reinterpret_cast<const char*>(field.data())), c.fault);
    }
  }
}

// Only the ending decides: ".exe" alone passes, while a blank behind it or a further extension
// does not.
TEST(PayloadName, ProgramNamesEndInExe) {
  // The text from the last dot on must be ".exe", in any letter case.
  const struct {
    const char* name;
    bool program;
  } cases[] = {
      {"setup.exe", true}, {"A.Exe", true},          {".exe", true},    {"SETUP.EXE", true},
      {"a.b.exe", true},   {"setup.exe.bak", false}, {"readme", false}, {"x.ex", false},
      {"x.exe ", false},   {"setupexe", false},      {"x.exes", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsProgramName(c.name), c.program);
  }
}

// A launcher file whose stretches hold the streams the entry cases point at.
struct StreamFile {
  // The offsets below count from the start of these bytes.
  Bytes file;
  Bytes contents;  // what the good streams inflate to
  uint32_t good, goodSize;
  uint32_t padded, paddedSize;
  uint32_t empty, emptySize;
  uint32_t gzip, gzipSize;
  uint32_t raw, rawSize;
  uint32_t adler[4];  // the good stream with byte k of its Adler-32 flipped
  uint32_t dictionary, dictionarySize;
  uint32_t wideWindow, wideWindowSize;
  uint32_t last, lastSize;  // a good stream whose last byte is the file's last
};

// Makes a stream that is valid zlib but names a preset dictionary in its header. Inflating it
// stops with a request for that dictionary, which a payload row has no means to supply.
Bytes WithDictionary(const Bytes& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  static const char dictionary[] = "stagelift stagelift";
  // Has to come before the first deflate call, which writes the header. The NUL of the literal is
  // left out of the dictionary.
  deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary - 1);
  Bytes out(deflateBound(&stream, data.size()) + 16);
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // The output has room for everything, so a single call must finish the stream; any other result
  // means it was cut short.
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

StreamFile MakeStreamFile() {
  StreamFile s;
  // 120 repeating bytes and 300 of noise make 420, so the stream holds both text that compresses
  // and bytes that do not.
  for (int i = 0; i < 120; ++i)
    s.contents.push_back(static_cast<unsigned char>("stagelift "[i % 10]));
  Bytes noise = Noise(300, 3);
  s.contents.insert(s.contents.end(), noise.begin(), noise.end());
  Bytes good = ZlibCompress(s.contents);
  PayloadFileBuilder builder(BytesOf("MZ image"));
  // Appends one stream and records where it landed and how long it is, so the cases can refer to
  // it by name.
  auto add = [&builder](const Bytes& bytes, uint32_t& offset, uint32_t& size) {
    offset = builder.Append(bytes);
    size = static_cast<uint32_t>(bytes.size());
  };
  add(good, s.good, s.goodSize);
  Bytes padded = good;
  Bytes extra = Noise(50, 4);
  padded.insert(padded.end(), extra.begin(), extra.end());
  add(padded, s.padded, s.paddedSize);
  // Compressing nothing still yields a header and a checksum, so this is a complete stream and not
  // an absent one.
  add(ZlibCompress({}), s.empty, s.emptySize);
  // The same contents in the two other framings of deflate. A reader that detected the framing by
  // itself would accept them, and the cases require that it does not.
  add(GzipCompress(s.contents), s.gzip, s.gzipSize);
  add(RawDeflate(s.contents), s.raw, s.rawSize);
  for (int k = 0; k < 4; ++k) {
    Bytes flipped = good;
    // The checksum is the last four bytes of the stream, so k picks one of them. The length stays
    // that of the good stream, which is why the local size is dropped and the cases use goodSize.
    flipped[flipped.size() - 4 + k] ^= 0x01;
    uint32_t size;
    add(flipped, s.adler[k], size);
  }
  add(WithDictionary(s.contents), s.dictionary, s.dictionarySize);
  // The header of a 64 KiB window, with its check bits set right: CMF 0x88, and FLG
  // keeping the level bits and completing CMF * 256 + FLG to a multiple of 31.
  Bytes wide = good;
  const unsigned flags = wide[1] & 0xE0u;
  wide[0] = 0x88;
  // If wide[1] was 9C, flags is 0x80, and 0x8880 = 34944 leaves 7 over a multiple of 31. Adding 24
  // gives 0x98, and 0x8898 = 34968 is 31 * 1128. The outer remainder adds 0, not 31, when the sum
  // already divides. With the check bits right, only the window size can be the ground for
  // refusal.
  wide[1] = static_cast<unsigned char>(flags + (31 - (0x88u * 256 + flags) % 31) % 31);
  EXPECT_EQ((wide[0] * 256 + wide[1]) % 31, 0);
  add(wide, s.wideWindow, s.wideWindowSize);
  add(good, s.last, s.lastSize);
  s.file = builder.Finish();
  // Finish has written more behind the last stream. Cutting that off puts the end of the file at
  // the end of the stream, so a row asking for one byte more runs out of data.
  s.file.resize(s.last + s.lastSize);  // the stream ends the file
  return s;
}

TEST(PayloadEntry, InflatesOnlyCompleteStreamsOfExactlyTheirSize) {
  // One zlib stream, complete, checked, and of exactly inflatedSize bytes, or nothing.
  const StreamFile s = MakeStreamFile();
  const uint32_t size = static_cast<uint32_t>(s.contents.size());
  const uint32_t end = static_cast<uint32_t>(s.file.size());
  const Bytes name = NameField("data.bin");
  struct Case {
    const char* what;
    uint32_t streamOffset, storedSize, inflatedSize;
    bool accepted;
  };
  // storedSize 0 fails even with inflatedSize 0, because an empty file still needs its own small
  // stream. Both sizes are exact limits: 419 or 421 for contents of 420 bytes is refused, just
  // like a stream cut by one byte. The huge inflatedSize must fail whether the heap refuses the
  // block or grants it and the stream ends early.
  const Case cases[] = {
      {"a stream filling its storedSize", s.good, s.goodSize, size, true},
      {"trailing bytes inside storedSize are ignored", s.padded, s.paddedSize, size, true},
      {"the stream that ends the file", s.last, s.lastSize, size, true},
      {"an empty stream, inflatedSize 0", s.empty, s.emptySize, 0, true},
      {"an empty stream, inflatedSize 1: ends early", s.empty, s.emptySize, 1, false},
      {"storedSize 0", s.good, 0, size, false},
      {"storedSize 0, inflatedSize 0", s.good, 0, 0, false},
      {"storedSize one short: the stream cut off", s.good, s.goodSize - 1, size, false},
      {"the stream without its Adler-32", s.good, s.goodSize - 4, size, false},
      {"one byte more than inflatedSize", s.good, s.goodSize, size - 1, false},
      {"one byte fewer than inflatedSize: ends early", s.good, s.goodSize, size + 1, false},
      {"inflatedSize 0 for a stream with data", s.good, s.goodSize, 0, false},
      {"a gzip stream", s.gzip, s.gzipSize, size, false},
      {"raw deflate", s.raw, s.rawSize, size, false},
      {"Adler-32 byte 0 flipped", s.adler[0], s.goodSize, size, false},
      {"Adler-32 byte 1 flipped", s.adler[1], s.goodSize, size, false},
      {"Adler-32 byte 2 flipped", s.adler[2], s.goodSize, size, false},
      {"Adler-32 byte 3 flipped", s.adler[3], s.goodSize, size, false},
      {"a preset dictionary", s.dictionary, s.dictionarySize, size, false},
      {"a window of 64 KiB", s.wideWindow, s.wideWindowSize, size, false},
      {"the stream that ends the file, one byte longer", s.last, s.lastSize + 1, size, false},
      {"a stream starting at the end", end, 1, size, false},
      {"a stream starting past the end", end + 100, s.goodSize, size, false},
      {"storedSize 0xFFFFFFFF", s.good, 0xFFFFFFFFu, size, false},
      {"inflatedSize 0xFFFFFFFF", s.good, s.goodSize, 0xFFFFFFFFu, false},
      {"streamOffset 0x80000000", 0x80000000u, s.goodSize, size, false},
      {"streamOffset 0x80000001", 0x80000001u, s.goodSize, size, false},
      {"streamOffset 0xFFFFFFFF", 0xFFFFFFFFu, 1, size, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(s.file);
    HeapBuffer contents;
    // As with the directory, a block held beforehand shows that a failure releases it.
    ASSERT_TRUE(contents.Allocate(16));
    PayloadEntry entry = EntryOf(c.streamOffset, c.storedSize, c.inflatedSize, name);
    EXPECT_EQ(InflatePayloadEntry(file, entry, contents), c.accepted);
    // At most one, since an offset or size can be refused before any read, while damage inside the
    // stream only shows after one.
    EXPECT_LE(file.reads(), 1);
    if (c.accepted) {
      ASSERT_NE(contents.get(), nullptr) << "a valid block even for 0 bytes";
      EXPECT_EQ(file.readLog(), (ReadLog{{c.streamOffset, c.storedSize}}));
      // The only accepted case with size 0 is the empty stream; all the other accepted ones hold
      // the same 420 bytes.
      Bytes expected = c.inflatedSize == 0 ? Bytes() : s.contents;
      EXPECT_TRUE(ContentsOf(contents, c.inflatedSize) == expected);
    } else {
      EXPECT_EQ(contents.get(), nullptr) << "a failure holds nothing";
    }
  }
}

TEST(PayloadEntry, RefusesUnsafeNamesWithoutReadingTheirStream) {
  // Each row points at a good stream; only its name is wrong, and nothing is read.
  const StreamFile s = MakeStreamFile();
  for (const NameCase& c : RefusedNames()) {
    SCOPED_TRACE(c.what);
    MemoryFile file(s.file);
    Bytes field(c.field.begin(), c.field.end());
    field.resize(64, 0);
    HeapBuffer contents;
    PayloadEntry entry =
        EntryOf(s.good, s.goodSize, static_cast<uint32_t>(s.contents.size()), field);
    EXPECT_FALSE(InflatePayloadEntry(file, entry, contents));
    // The name has to be checked first of all: a check made after the read would still refuse the
    // row but would show up here.
    EXPECT_EQ(file.reads(), 0);
    EXPECT_EQ(contents.get(), nullptr);
  }
}

TEST(PayloadEntry, AcceptsLongNamesAndSharedStreams) {
  // A 63-character name, two rows on one stream and two rows of one name all inflate.
  const StreamFile s = MakeStreamFile();
  const uint32_t size = static_cast<uint32_t>(s.contents.size());
  // The whole stream file serves as the image in front, so the offsets recorded in s stay right.
  // AddRow then adds rows that point back at those streams without storing them again.
  PayloadFileBuilder builder(s.file);
  const std::string longName = std::string(59, 'L') + ".dll";
  ASSERT_EQ(longName.size(), 63u);
  builder.AddRow(s.good, s.goodSize, size, NameField(longName));
  builder.AddRow(s.good, s.goodSize, size, NameField("shared.dll"));
  builder.AddRow(s.padded, s.paddedSize, size, NameField("shared.dll"));
  // The 13 characters include the NUL and the "\.." after it. The name ends at the NUL, so what
  // follows must not get the row refused.
  builder.AddRow(s.empty, s.emptySize, 0, NameField(std::string("empty.txt\0\\..", 13)));
  Bytes bytes = builder.Finish();
  MemoryFile file(bytes);
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  HeapBuffer entries;
  ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
  ASSERT_EQ(trailer.entryCount, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    PayloadEntry entry = RowOf(entries, i);
    HeapBuffer contents;
    ASSERT_TRUE(InflatePayloadEntry(file, entry, contents));
    Bytes expected = entry.inflatedSize == 0 ? Bytes() : s.contents;
    EXPECT_TRUE(ContentsOf(contents, entry.inflatedSize) == expected);
  }
  EXPECT_EQ(std::string(RowOf(entries, 0).name), longName);
  EXPECT_EQ(file.reads(), 3 + 4);  // the end, the headers, the directory, four streams
}

TEST(PayloadEntry, ReadsPositionsUpTo0x7FFFFFFF) {
  // A stream or directory may start at any position below 0x80000000 and run across
  // it; from 0x80000000 up nothing is read, though the bytes are there.
  const Bytes text = BytesOf("near the 2 GiB mark");
  const Bytes stream = ZlibCompress(text);
  const uint32_t storedSize = static_cast<uint32_t>(stream.size());
  // This lies 0x100 below 2 GiB, so the 0x200 bytes held cover both sides of the mark, from
  // 0x7FFFFF00 to 0x800000FF.
  const uint32_t base = 0x7FFFFF00u;
  // The last 0x200 bytes of a file of 2 GiB and 0x100 bytes, holding `bytes` at `position`.
  auto tailWith = [&](uint32_t position, const Bytes& bytes) {
    Bytes tail(0x200, 0);
    // The largest position, 0x80000001, lands at 0x101 and leaves 255 bytes, room enough for a row
    // of 76 or the short stream.
    std::copy(bytes.begin(), bytes.end(), tail.begin() + (position - base));
    return tail;
  };
  const struct {
    uint32_t position;
    bool accepted;
  } cases[] = {
      {0x7FFFFFF0u, true}, {0x7FFFFFFFu, true}, {0x80000000u, false}, {0x80000001u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const Bytes streamTail = tailWith(c.position, stream);
    MemoryFile streamFile(streamTail);
    streamFile.PlaceAt(base);
    HeapBuffer contents;
    // 19 is the length of the text above and has to change with it.
    PayloadEntry entry = EntryOf(c.position, storedSize, 19, NameField("x.txt"));
    EXPECT_EQ(InflatePayloadEntry(streamFile, entry, contents), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(ContentsOf(contents, 19), text);
    }

    // The position serves twice, as the place of the row and as the offset written in it. Starting
    // at 0x7FFFFFFF, the row has its first byte below the mark and the other 75 above, and it must
    // still be read whole.
    const Bytes rowTail = tailWith(c.position, RowBytes(c.position, storedSize, 19, "near.txt"));
    MemoryFile rowFile(rowTail);
    rowFile.PlaceAt(base);
    PayloadTrailer trailer{0, 1, c.position, PayloadMagic};
    HeapBuffer entries;
    EXPECT_EQ(ReadPayloadDirectory(rowFile, trailer, entries), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(RowOf(entries, 0).streamOffset, c.position);
      EXPECT_STREQ(RowOf(entries, 0).name, "near.txt");
    }
  }
}

TEST(PayloadXz, OnePayloadHoldsBothKindsOfRow) {
  // zlib rows, .xz rows of one block and of several, with and without the x86 filter,
  // and an empty one, side by side; each reads back exactly, with one read of its stream.
  Bytes text = Noise(3000, 41);
  for (size_t i = text.size(); i < 70000; ++i) text.push_back("xz and zlib "[i % 12]);
  XzOptions several;
  several.blockSize = 16384;
  XzOptions x86 = several;
  x86.x86 = true;
  const struct {
    const char* name;
    Bytes stored;
    Bytes contents;
  } rows[] = {
      {"first.txt", ZlibCompress(text), text},          {"one.dll", XzCompress(text), text},
      {"several.dll", XzCompress(text, several), text}, {"setup.exe", XzCompress(text, x86), text},
      {"empty.txt", XzCompress(Bytes()), Bytes()},      {"last.txt", ZlibCompress(text, 1), text},
  };
  PayloadFileBuilder builder(Noise(512, 40));
  for (const auto& row : rows) {
    builder.AddFile(row.name, row.stored, static_cast<uint32_t>(row.contents.size()));
  }
  Bytes bytes = builder.Finish();
  MemoryFile file(bytes);
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(file, trailer));
  HeapBuffer entries;
  ASSERT_TRUE(ReadPayloadDirectory(file, trailer, entries));
  ASSERT_EQ(trailer.entryCount, 6u);
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    SCOPED_TRACE(rows[i].name);
    PayloadEntry entry = RowOf(entries, i);
    HeapBuffer contents;
    int readsBefore = file.reads();
    ASSERT_TRUE(InflatePayloadEntry(file, entry, contents));
    EXPECT_EQ(file.reads(), readsBefore + 1);
    EXPECT_TRUE(ContentsOf(contents, entry.inflatedSize) == rows[i].contents);
  }
}

TEST(PayloadXz, RefusesAnXzRowWhoseSizesDisagree) {
  // Unlike a zlib row, an .xz row's stream fills its storedSize exactly; and its blocks
  // add up to its inflatedSize. A refused row's contents hold nothing.
  Bytes text = Noise(20000, 43);
  XzOptions blocks;
  blocks.blockSize = 8192;
  Bytes stream = XzCompress(text, blocks);
  Bytes padded = stream;
  padded.push_back(0);
  PayloadFileBuilder builder(Noise(256, 42));
  uint32_t at = builder.Append(padded);
  Bytes bytes = builder.Finish();
  const uint32_t storedSize = static_cast<uint32_t>(stream.size());
  const struct {
    const char* what;
    uint32_t storedSize;
    uint32_t inflatedSize;
    bool accepted;
  } cases[] = {
      {"as written", storedSize, 20000, true},
      {"a byte after the stream", storedSize + 1, 20000, false},
      {"a byte short", storedSize - 1, 20000, false},
      {"inflatedSize one more", storedSize, 20001, false},
      {"inflatedSize one less", storedSize, 19999, false},
      {"inflatedSize 0", storedSize, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file(bytes);
    HeapBuffer contents;
    PayloadEntry entry = EntryOf(at, c.storedSize, c.inflatedSize, NameField("row.bin"));
    EXPECT_EQ(InflatePayloadEntry(file, entry, contents), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(ContentsOf(contents, c.inflatedSize) == text);
    } else {
      EXPECT_EQ(contents.get(), nullptr);
    }
  }
}

}  // namespace
