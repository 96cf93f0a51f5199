#include "format/pe_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

Bytes TwoSectionImage() {
  return TestPeImage({{".text", Noise(1000, 1)}, {".rsrc", Noise(777, 2)}});
}

// A well-formed image reads back field by field, sections and directories included.
TEST(PeImage, ParsesHeadersSectionsAndDirectories) {
  Bytes image = TwoSectionImage();
  SetTestPeDirectory(image, PeDirectoryResource, 0x2000, 777);
  PutU32(image, TestPeOptionalOffset + 8, 0x5600);  // SizeOfInitializedData
  PutU32(image, TestPeOffset + 4 + 8, 0x1234);      // PointerToSymbolTable
  PeHeaders headers;
  ASSERT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  EXPECT_EQ(headers.peOffset, TestPeOffset);
  EXPECT_EQ(headers.machine, 0x14C);
  EXPECT_EQ(headers.sectionCount, 2);
  EXPECT_EQ(headers.optionalMagic, PeOptionalMagic32);
  EXPECT_EQ(headers.fileAlignment, TestPeFileAlignment);
  EXPECT_EQ(headers.sectionAlignment, TestPeSectionAlignment);
  EXPECT_EQ(headers.sizeOfHeaders, 0x400u);
  EXPECT_EQ(headers.sizeOfImage, 0x3000u);
  EXPECT_EQ(headers.subsystem, 2);
  EXPECT_EQ(headers.dataDirectoryCount, 16u);
  EXPECT_EQ(headers.sectionTableOffset, TestPeSectionTableOffset);
  EXPECT_EQ(GetU32(image, headers.sizeOfImageOffset), 0x3000u);
  EXPECT_EQ(headers.characteristicsOffset, TestPeOffset + 4 + 18);
  EXPECT_EQ(headers.pointerToSymbolTable, 0x1234u);
  EXPECT_EQ(headers.sizeOfInitializedData, 0x5600u);
  EXPECT_EQ(headers.sizeOfInitializedDataOffset, TestPeOptionalOffset + 8);

  PeDataDirectory resource;
  uint32_t entry = 0;
  ASSERT_TRUE(GetPeDataDirectory(image.data(), image.size(), headers, PeDirectoryResource, resource,
                                 &entry));
  EXPECT_EQ(resource.virtualAddress, 0x2000u);
  EXPECT_EQ(resource.size, 777u);
  EXPECT_EQ(entry, TestPeDirectoryOffset + 16);
  PeDataDirectory none;
  EXPECT_FALSE(GetPeDataDirectory(image.data(), image.size(), headers, 16, none));

  PeSection section;
  ASSERT_TRUE(GetPeSection(image.data(), image.size(), headers, 1, section));
  EXPECT_EQ(std::string(section.name, 5), ".rsrc");
  EXPECT_EQ(section.virtualAddress, 0x2000u);
  EXPECT_EQ(section.virtualSize, 777u);
  EXPECT_EQ(section.pointerToRawData, 0x800u);
  EXPECT_EQ(section.sizeOfRawData, 0x400u);
  EXPECT_EQ(section.headerOffset, TestPeSectionTableOffset + 40);
  EXPECT_FALSE(GetPeSection(image.data(), image.size(), headers, 2, section));

  // An address finds the section whose virtual range holds it, and only that one.
  static const struct {
    uint32_t address;
    int index;  // -1: none
  } lookups[] = {{0xFFF, -1}, {0x1000, 0},       {0x1000 + 999, 0}, {0x1000 + 1000, -1},
                 {0x2000, 1}, {0x2000 + 776, 1}, {0x2000 + 777, -1}};
  for (const auto& lookup : lookups) {
    SCOPED_TRACE(lookup.address);
    uint16_t index = 77;
    bool found = FindPeSection(image.data(), image.size(), headers, lookup.address, section, index);
    EXPECT_EQ(found, lookup.index >= 0);
    if (found) {
      EXPECT_EQ(index, lookup.index);
    }
  }
}

// Every prefix shorter than the headers' end is refused: no field is read past the
// bytes given, whichever field the cut falls in (ASan would catch a read past them).
TEST(PeImage, RefusesEveryTruncationOfTheHeaders) {
  Bytes image = TwoSectionImage();
  size_t headersEnd = TestPeSectionTableOffset + 2 * 40;
  PeHeaders headers;
  for (size_t length = 0; length < headersEnd; ++length) {
    Bytes cut(image.begin(), image.begin() + length);
    SCOPED_TRACE(length);
    EXPECT_FALSE(ParsePeHeaders(cut.data(), cut.size(), headers));
  }
  Bytes exact(image.begin(), image.begin() + headersEnd);
  EXPECT_TRUE(ParsePeHeaders(exact.data(), exact.size(), headers));
}

TEST(PeImage, RefusesMalformedHeaders) {
  static const struct {
    const char* what;
    std::function<void(Bytes&)> spoil;
  } cases[] = {
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }},
      {"e_lfanew past the end", [](Bytes& b) { PutU32(b, 0x3C, 0xFFFFFFF0u); }},
      {"e_lfanew leaves no room for the signature",
       [](Bytes& b) { PutU32(b, 0x3C, static_cast<uint32_t>(b.size() - 3)); }},
      {"signature not PE", [](Bytes& b) { b[TestPeOffset + 1] = 'F'; }},
      {"unknown optional magic", [](Bytes& b) { PutU16(b, TestPeOptionalOffset, 0x107); }},
      {"optional header larger than the file",
       [](Bytes& b) { PutU16(b, TestPeOffset + 4 + 16, 0xFFFF); }},
      {"optional header too short for its fixed part",
       [](Bytes& b) { PutU16(b, TestPeOffset + 4 + 16, 90); }},
      {"optional header too short for the directories it counts",
       [](Bytes& b) { PutU16(b, TestPeOffset + 4 + 16, 96 + 8 * 15); }},
      {"more sections than the loader takes", [](Bytes& b) { PutU16(b, TestPeOffset + 6, 97); }},
      {"section table past the end", [](Bytes& b) { PutU16(b, TestPeOffset + 6, 96); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = TwoSectionImage();
    image.resize(0x400);  // the headers alone
    c.spoil(image);
    PeHeaders headers;
    EXPECT_FALSE(ParsePeHeaders(image.data(), image.size(), headers));
  }
}

// A huge directory count is clamped to the sixteen that have a meaning; a small one
// leaves the later directories absent.
TEST(PeImage, DirectoryCountIsClampedAndHonoured) {
  Bytes image = TwoSectionImage();
  PeHeaders headers;
  PutU32(image, TestPeOptionalOffset + 92, 0xFFFFFFFFu);
  ASSERT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  EXPECT_EQ(headers.dataDirectoryCount, 16u);
  PutU32(image, TestPeOptionalOffset + 92, 4);
  ASSERT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  PeDataDirectory directory;
  EXPECT_TRUE(GetPeDataDirectory(image.data(), image.size(), headers, 3, directory));
  EXPECT_FALSE(
      GetPeDataDirectory(image.data(), image.size(), headers, PeDirectorySecurity, directory));
}

// The checksum agrees with pefile's generate_checksum on the same bytes (an odd length,
// so the last byte stands alone), and ignores what the checksum field holds.
TEST(PeImage, ChecksumMatchesTheLoadersAlgorithm) {
  Bytes image = TwoSectionImage();
  image.push_back(0x5A);
  PeHeaders headers;
  ASSERT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), headers.checkSumOffset), 0x4A3Eu);
  PutU32(image, headers.checkSumOffset, 0xDEADBEEFu);
  EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), headers.checkSumOffset), 0x4A3Eu);
}

// Summed in pieces, as a writer hands them over, the checksum is the one of the whole
// file, wherever the cuts fall: at odd offsets, inside the checksum field, in pieces of
// no bytes or one.
TEST(PeImage, ChecksumAddsUpPieceByPiece) {
  Bytes image = TwoSectionImage();
  image.push_back(0x5A);
  PeHeaders headers;
  ASSERT_TRUE(ParsePeHeaders(image.data(), image.size(), headers));
  PutU32(image, headers.checkSumOffset, 0xDEADBEEFu);
  const size_t field = headers.checkSumOffset;
  const size_t end = image.size();
  static const struct {
    const char* what;
    std::vector<size_t> cuts;  // offsets at which a new piece starts
  } cases[] = {
      {"one piece", {}},
      {"odd cuts", {1, 0x41, 0x3FF, end - 1}},
      {"even cuts", {2, 0x400, end - 3}},
      {"cut inside the field", {field + 1, field + 3}},
      {"the field alone", {field, field + 4}},
      {"pieces of one byte around the field",
       {field - 1, field, field + 1, field + 2, field + 3, field + 4, field + 5}},
      {"empty pieces", {0, 7, 7, 7, end, end}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeChecksum checksum(headers.checkSumOffset);
    size_t start = 0;
    for (size_t cut : c.cuts) {
      checksum.Add(image.data() + start, cut - start);
      start = cut;
    }
    checksum.Add(image.data() + start, end - start);
    EXPECT_EQ(checksum.Value(), 0x4A3Eu);
  }
  // Nothing added: the sum of no words and a length of 0.
  EXPECT_EQ(PeChecksum(headers.checkSumOffset).Value(), 0u);
}

}  // namespace

// The security directory's table is held against the file's real length, each fault
// named by its own status, in the order overflow, past the end, inside the headers,
// too short, not at the end; the entry's place is reported for a writer.
TEST(PeImage, LocatesTheCertificateTable) {
  Bytes image = TwoSectionImage();
  const uint32_t end = static_cast<uint32_t>(image.size());  // 0xC00
  const struct {
    const char* what;
    uint32_t offset, size;
    uint64_t fileLength;
    PeCertificateStatus status;
  } cases[] = {
      {"no table", 0, 0, end, PeCertificateStatus::Unsigned},
      {"a table at the end", end, 0x100, end + 0x100, PeCertificateStatus::AtEnd},
      {"the smallest table", end, 8, end + 8, PeCertificateStatus::AtEnd},
      {"offset + size passes 4 GiB", 0xFFFFFF00u, 0x100, 0x100000000u,
       PeCertificateStatus::Overflow},
      {"past the end", end, 0x101, end + 0x100, PeCertificateStatus::PastEnd},
      {"inside the headers", 0x3FF, 0x801, end, PeCertificateStatus::InHeaders},
      {"over the section table", 0x100, end - 0x100, end, PeCertificateStatus::InHeaders},
      {"right behind the headers", 0x400, 0x800, end, PeCertificateStatus::AtEnd},
      {"shorter than its header", end, 7, end + 7, PeCertificateStatus::TooShort},
      {"bytes after it", end, 0x100, end + 0x101, PeCertificateStatus::NotAtEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetTestPeDirectory(image, PeDirectorySecurity, c.offset, c.size);
    PeCertificateTable table;
    EXPECT_EQ(LocatePeCertificateTable(image.data(), image.size(), c.fileLength, table), c.status);
    EXPECT_EQ(table.offset, c.offset);
    EXPECT_EQ(table.size, c.size);
    EXPECT_EQ(table.entryOffset, TestPeDirectoryOffset + 32);
    EXPECT_EQ(table.headersEnd, 0x400u);
  }
  PeCertificateTable table;
  PutU32(image, TestPeOptionalOffset + 92, 4);
  EXPECT_EQ(LocatePeCertificateTable(image.data(), image.size(), end, table),
            PeCertificateStatus::Unsigned);
  image[0] = 'Z';
  EXPECT_EQ(LocatePeCertificateTable(image.data(), image.size(), end, table),
            PeCertificateStatus::NotAnImage);
}
