#include "support/pe_bytes.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Multiples stay as they are and 0 stays 0: with an alignment of 0x200, 0x201 gives 0x400.
uint32_t RoundUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// Writes the low byte first; `at` throws when the offset lies outside the bytes.
void PutU16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<unsigned char>(value);
  bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetU32(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
  return value;
}

Bytes TestPeImage(const std::vector<TestPeSection>& sections) {
  constexpr uint32_t headersSize = 0x400;
  // Each section header takes 40 bytes, and the table must end within the headers, since section
  // data starts right behind them.
  if (TestPeSectionTableOffset + 40 * sections.size() > headersSize) {
    throw std::invalid_argument("too many sections for the test image's headers");
  }
  Bytes image(headersSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  PutU32(image, 0x3C, TestPeOffset);
  memcpy(&image[TestPeOffset], "PE\0\0", 4);
  size_t file = TestPeOffset + 4;
  PutU16(image, file, 0x14C);  // i386
  PutU16(image, file + 2, static_cast<uint16_t>(sections.size()));
  // 96 fixed bytes plus the 16 directory entries of 8 bytes announced at offset 92.
  PutU16(image, file + 16, 224);     // optional header size
  PutU16(image, file + 18, 0x0102);  // executable, 32-bit machine

  size_t optional = TestPeOptionalOffset;
  PutU16(image, optional, 0x10B);
  PutU32(image, optional + 28, 0x400000);  // ImageBase
  PutU32(image, optional + 32, TestPeSectionAlignment);
  PutU32(image, optional + 36, TestPeFileAlignment);
  PutU16(image, optional + 40, 4);  // operating system version 4.0
  PutU16(image, optional + 48, 4);  // subsystem version 4.0
  PutU32(image, optional + 60, headersSize);
  PutU16(image, optional + 68, 2);  // GUI
  PutU32(image, optional + 92, 16);

  uint32_t address = TestPeSectionAlignment;
  for (size_t i = 0; i < sections.size(); ++i) {
    const TestPeSection& section = sections[i];
    if (section.name.size() > 8) throw std::invalid_argument("section name over 8 characters");
    uint32_t raw = RoundUp(static_cast<uint32_t>(section.data.size()), TestPeFileAlignment);
    // The data goes to the current end of the image, which the resize below keeps padded for the
    // next section.
    uint32_t pointer = static_cast<uint32_t>(image.size());
    size_t header = TestPeSectionTableOffset + 40 * i;
    memcpy(&image[header], section.name.data(), section.name.size());
    PutU32(image, header + 8, static_cast<uint32_t>(section.data.size()));
    PutU32(image, header + 12, address);
    PutU32(image, header + 16, raw);
    // An empty section has no bytes in the file, so its pointer is 0 as well.
    PutU32(image, header + 20, raw == 0 ? 0 : pointer);
    PutU32(image, header + 36, section.characteristics);
    image.insert(image.end(), section.data.begin(), section.data.end());
    image.resize(pointer + raw, 0);
    // An empty section counts as one byte here, so it still takes a full alignment step and the
    // next one gets a different address.
    address += RoundUp(static_cast<uint32_t>(section.data.size() == 0 ? 1 : section.data.size()),
                       TestPeSectionAlignment);
  }
  // Known only now: the address behind the last section, rounded up.
  PutU32(image, optional + 56, address);  // SizeOfImage
  return image;
}

PeHeaders ParsedPeHeaders(const Bytes& image) {
  PeHeaders headers;
  if (!ParsePeHeaders(image.data(), image.size(), headers)) {
    throw std::invalid_argument("the image's headers do not parse");
  }
  return headers;
}

PeSection ParsedPeSection(const Bytes& image, uint16_t index) {
  PeSection section;
  if (!GetPeSection(image.data(), image.size(), ParsedPeHeaders(image), index, section)) {
    throw std::invalid_argument("the image has no such section");
  }
  return section;
}

void SetPeChecksum(Bytes& image) {
  // The field's offset is passed along because the sum must not depend on the value already stored
  // there.
  uint32_t field = ParsedPeHeaders(image).checkSumOffset;
  PutU32(image, field, ComputePeChecksum(image.data(), image.size(), field));
}

void SetTestPeDirectory(Bytes& image, uint32_t index, uint32_t address, uint32_t size) {
  PutU32(image, TestPeDirectoryOffset + 8 * index, address);
  PutU32(image, TestPeDirectoryOffset + 8 * index + 4, size);
}

// The table holds a well-formed header over noise, not a real signature. Below 8 bytes there is no
// room for the header, and the table is noise alone.
uint32_t AppendTestCertificateTable(Bytes& file, uint32_t padding, uint32_t tableSize) {
  file.resize(file.size() + padding, 0);
  uint32_t offset = static_cast<uint32_t>(file.size());
  Bytes table = Noise(tableSize, 77);
  if (tableSize >= 8) {
    PutU32(table, 0, tableSize);
    PutU16(table, 4, 0x0200);
    PutU16(table, 6, 0x0002);
  }
  file.insert(file.end(), table.begin(), table.end());
  // Entry 4 is the certificate table, the one directory whose address is a file offset and not a
  // virtual address.
  SetTestPeDirectory(file, 4, offset, tableSize);
  return offset;
}

Bytes TestPeImportingImage(const std::vector<std::string>& libraries,
                           const std::vector<std::string>& delayLoaded) {
  size_t imports = libraries.empty() ? 0 : (libraries.size() + 1) * 20;
  size_t delays = delayLoaded.empty() ? 0 : (delayLoaded.size() + 1) * 32;
  uint32_t thunks = static_cast<uint32_t>(imports + delays);  // one empty thunk array
  Bytes data(thunks + 8, 0);
  auto addName = [&data](const std::string& name) {
    uint32_t at = TestPeImportSection + static_cast<uint32_t>(data.size());
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    return at;
  };
  for (size_t i = 0; i < libraries.size(); ++i) {
    PutU32(data, 20 * i, TestPeImportSection + thunks);       // OriginalFirstThunk
    PutU32(data, 20 * i + 12, addName(libraries[i]));         // Name
    PutU32(data, 20 * i + 16, TestPeImportSection + thunks);  // FirstThunk
  }
  for (size_t i = 0; i < delayLoaded.size(); ++i) {
    size_t at = imports + 32 * i;
    PutU32(data, at, 1);  // the RVA form
    PutU32(data, at + 4, addName(delayLoaded[i]));
    PutU32(data, at + 12, TestPeImportSection + thunks);  // import address table
    PutU32(data, at + 16, TestPeImportSection + thunks);  // import name table
  }
  Bytes image = TestPeImage({{".idata", data, 0xC0000040u}});
  if (imports != 0) {
    SetTestPeDirectory(image, 1, TestPeImportSection, static_cast<uint32_t>(imports));
  }
  if (delays != 0) {
    SetTestPeDirectory(image, 13, TestPeImportSection + static_cast<uint32_t>(imports),
                       static_cast<uint32_t>(delays));
  }
  return image;
}

Bytes TestPe32PlusImage(const Bytes& image) {
  PeHeaders headers = ParsedPeHeaders(image);
  Bytes wide = image;
  size_t optional = TestPeOptionalOffset;
  size_t sections = 40 * headers.sectionCount;
  Bytes directories(image.begin() + TestPeDirectoryOffset,
                    image.begin() + TestPeDirectoryOffset + 128);
  Bytes table(image.begin() + TestPeSectionTableOffset,
              image.begin() + TestPeSectionTableOffset + sections);
  std::fill(wide.begin() + optional + 72, wide.begin() + optional + 240 + sections, 0);
  PutU16(wide, TestPeOffset + 4 + 16, 240);
  PutU16(wide, optional, 0x20B);
  PutU32(wide, optional + 24, 0x40000000u);  // ImageBase 0x140000000, low half
  PutU32(wide, optional + 28, 1);            // and high half
  PutU32(wide, optional + 108, 16);
  std::copy(directories.begin(), directories.end(), wide.begin() + optional + 112);
  std::copy(table.begin(), table.end(), wide.begin() + optional + 240);
  return wide;
}
