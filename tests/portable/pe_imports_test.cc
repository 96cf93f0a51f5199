// The import reader over PE images built in memory: the names of both directories in
// PE32 and PE32+, the loader's account of where a table ends and where an address lies,
// and every malformed table reported with its fault, never read past.
#include "format/pe_imports.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/pe_bytes.h"

namespace {

using Names = std::vector<std::pair<std::string, bool>>;  // name, delay-loaded

struct ReadResult {
  PeImportStatus status;
  PeImportFault fault;
  Names names;
};

ReadResult ReadImports(const PeImageSource& source) {
  ReadResult result;
  result.status = ReadPeImports(
      source,
      [](void* context, const char* name, size_t length, bool delayLoad) {
        static_cast<Names*>(context)->emplace_back(std::string(name, length), delayLoad);
      },
      &result.names, result.fault);
  return result;
}

ReadResult ReadImports(const Bytes& image) {
  PeImageSpan span{image.data(), image.size()};
  return ReadImports(PeImageSourceOf(span));
}

Bytes Prefix(const Bytes& bytes, size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + length);
}

uint32_t SectionOffset(uint32_t address) {  // the file offset of an .idata address
  return ParsedPeSection(TestPeImportingImage({"a.dll"}), 0).pointerToRawData + address -
         TestPeImportSection;
}

TEST(PeImports, ReadsBothDirectoriesOfPe32AndPe32Plus) {
  // Every name, in table order, the import directory first, flagged by directory.
  Bytes narrow = TestPeImportingImage({"KERNEL32.dll", "libstdc++-6.dll"}, {"winhttp.dll"});
  const Names expected = {
      {"KERNEL32.dll", false}, {"libstdc++-6.dll", false}, {"winhttp.dll", true}};
  for (const Bytes& image : {narrow, TestPe32PlusImage(narrow)}) {
    SCOPED_TRACE(ParsedPeHeaders(image).optionalMagic);
    ReadResult result = ReadImports(image);
    EXPECT_EQ(result.status, PeImportStatus::Read);
    EXPECT_EQ(result.fault.problem, PeImportProblem::None);
    EXPECT_EQ(result.names, expected);
  }
  ReadResult none = ReadImports(TestPeImage({{".text", Bytes(16, 0xCC)}}));
  EXPECT_EQ(none.status, PeImportStatus::Read);
  EXPECT_TRUE(none.names.empty());
}

TEST(PeImports, FilesWithoutHeadersAreNoImages) {
  static const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"text", BytesOf("setup.exe is a shell script\n")},
      {"headers cut short", Prefix(TestPeImportingImage({"a.dll"}), 0x100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadResult result = ReadImports(c.file);
    EXPECT_EQ(result.status, PeImportStatus::NotAnImage);
    EXPECT_TRUE(result.names.empty());
  }
}

TEST(PeImports, EndsAndMapsAsTheLoaderDoes) {
  // A descriptor with FirstThunk 0 ends the import table; a delay-load descriptor
  // without the RVA attribute holds virtual addresses; a name in the headers is read
  // from them; a name past a section's raw data but inside its size reads as zeros.
  Bytes image = TestPeImportingImage({"a.dll", "b.dll"}, {"c.dll", "d.dll"});
  PutU32(image, SectionOffset(TestPeImportSection + 20 + 16), 0);  // b.dll's FirstThunk
  uint32_t delay = SectionOffset(TestPeImportSection + 60);
  PutU32(image, delay, 0);  // c.dll: the old form, an address
  PutU32(image, delay + 4, 0x400000 + GetU32(image, delay + 4));
  PutU32(image, delay + 32 + 4, 0x300);  // d.dll's name, in the headers' padding
  memcpy(&image[0x300], "in-headers.dll", 15);
  ReadResult result = ReadImports(image);
  EXPECT_EQ(result.status, PeImportStatus::Read);
  EXPECT_EQ(result.names, (Names{{"a.dll", false}, {"c.dll", true}, {"in-headers.dll", true}}));

  // The section's size reaches past its raw data: the name there is empty.
  PeSection section = ParsedPeSection(image, 0);
  PutU32(image, section.headerOffset + PeSectionVirtualSizeField, 0x3000);
  PutU32(image, delay + 32 + 4, TestPeImportSection + 0x2000);
  result = ReadImports(image);
  EXPECT_EQ(result.status, PeImportStatus::Malformed);
  EXPECT_EQ(result.fault.problem, PeImportProblem::NameEmpty);
}

// An image whose one section is `data`, its import directory at `address`.
Bytes ImageWithTable(const Bytes& data, uint32_t address) {
  Bytes image = TestPeImage({{".idata", data}});
  SetTestPeDirectory(image, 1, address, 20);
  return image;
}

// `count` import descriptors naming the string at `nameOffset` of the section.
Bytes Descriptors(size_t count, uint32_t nameOffset, size_t size) {
  Bytes data(size, 0);
  for (size_t i = 0; i < count; ++i) {
    PutU32(data, 20 * i + 12, TestPeImportSection + nameOffset);
    PutU32(data, 20 * i + 16, TestPeImportSection + nameOffset);  // not 0: not the end
  }
  return data;
}

Bytes WithName(Bytes data, uint32_t offset, const std::string& name) {
  std::copy(name.begin(), name.end(), data.begin() + offset);
  return data;
}

TEST(PeImports, ReportsMalformedTables) {
  const Bytes good = TestPeImportingImage({"a.dll", "b.dll"}, {"c.dll"});
  const uint32_t bName = SectionOffset(TestPeImportSection + 20 + 12);
  Bytes nameOutside = good;
  PutU32(nameOutside, bName, 0x7000000);
  Bytes delayNameOutside = good;
  PutU32(delayNameOutside, SectionOffset(TestPeImportSection + 60 + 4), 0x7000000);
  Bytes nameEmpty = good;
  PutU32(nameEmpty, bName, TestPeImportSection + 60 + 8);  // points at a zero field
  Bytes outside = good;
  SetTestPeDirectory(outside, 1, 0x9000, 40);
  Bytes cutFile = Prefix(good, SectionOffset(TestPeImportSection + 10));
  const std::string longName(PeImportNameLimit + 1, 'a');
  const size_t endless = PeImportDescriptorLimit + 1;

  static const struct {
    const char* what;
    Bytes image;
    PeImportProblem problem;
    bool delayLoad;
    uint32_t descriptor;
    size_t namesBefore;
  } cases[] = {
      {"table outside the image", outside, PeImportProblem::TableOutside, false, 0, 0},
      {"table cut by its section's end", ImageWithTable(Descriptors(1, 40, 50), 0x1000 + 40),
       PeImportProblem::TableCut, false, 0, 0},
      {"table without an end",
       ImageWithTable(
           WithName(Descriptors(endless, 20 * endless, 20 * endless + 8), 20 * endless, "x.dll"),
           0x1000),
       PeImportProblem::TableTooLong, false, static_cast<uint32_t>(PeImportDescriptorLimit),
       PeImportDescriptorLimit},
      {"name outside the image", nameOutside, PeImportProblem::NameOutside, false, 1, 1},
      {"delay-load name outside", delayNameOutside, PeImportProblem::NameOutside, true, 0, 2},
      {"name cut by its section's end",
       ImageWithTable(WithName(Descriptors(1, 40, 44), 40, "abcd"), 0x1000),
       PeImportProblem::NameCut, false, 0, 0},
      {"name too long",
       ImageWithTable(WithName(Descriptors(1, 40, 40 + longName.size() + 1), 40, longName), 0x1000),
       PeImportProblem::NameTooLong, false, 0, 0},
      {"name empty", nameEmpty, PeImportProblem::NameEmpty, false, 1, 1},
      {"file cut inside the table", cutFile, PeImportProblem::DataPastEnd, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadResult result = ReadImports(c.image);
    EXPECT_EQ(result.status, PeImportStatus::Malformed);
    EXPECT_EQ(result.fault.problem, c.problem);
    EXPECT_EQ(result.fault.delayLoad, c.delayLoad);
    EXPECT_EQ(result.fault.descriptor, c.descriptor);
    EXPECT_EQ(result.names.size(), c.namesBefore);
  }
}

TEST(PeImports, TakesNamesUpToTheLimit) {
  // PeImportNameLimit bytes and its NUL read; one more is too long (above).
  const std::string name(PeImportNameLimit, 'n');
  ReadResult result = ReadImports(
      ImageWithTable(WithName(Descriptors(1, 40, 40 + name.size() + 1), 40, name), 0x1000));
  EXPECT_EQ(result.status, PeImportStatus::Read);
  EXPECT_EQ(result.names, (Names{{name, false}}));
}

TEST(PeImports, ReportsAFileThatCannotBeRead) {
  // The headers read, the table does not.
  Bytes image = TestPeImportingImage({"a.dll"});
  struct Failing {
    const Bytes* image;
  } failing{&image};
  PeImageSource source{image.size(),
                       [](void* context, uint64_t offset, size_t size, unsigned char* out) {
                         const Bytes& bytes = *static_cast<Failing*>(context)->image;
                         if (offset != 0) return false;
                         memcpy(out, bytes.data(), size);
                         return true;
                       },
                       &failing};
  ReadResult result = ReadImports(source);
  EXPECT_EQ(result.status, PeImportStatus::Malformed);
  EXPECT_EQ(result.fault.problem, PeImportProblem::ReadFailed);
}

}  // namespace
