// A small, valid PE32 image built in memory for tests of the code that reads and
// rewrites executable headers: a DOS header, the PE headers with 16 data directories,
// and sections with the raw data given. Fields a test wants wrong are patched afterwards
// through the offsets below.
#ifndef STAGELIFT_TESTS_SUPPORT_PE_BYTES_H_
#define STAGELIFT_TESTS_SUPPORT_PE_BYTES_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "format/pe_image.h"
#include "support/bytes.h"

struct TestPeSection {
  std::string name;  // at most 8 characters
  Bytes data;        // raw data; its length rounded up to the file alignment on disk
  uint32_t characteristics = 0x40000040u;  // initialised data, readable
};

// Offsets of the image that TestPeImage lays out.
constexpr uint32_t TestPeOffset = 0x80;                                // e_lfanew
constexpr uint32_t TestPeOptionalOffset = TestPeOffset + 4 + 20;       // optional header
constexpr uint32_t TestPeDirectoryOffset = TestPeOptionalOffset + 96;  // data directory 0
constexpr uint32_t TestPeSectionTableOffset = TestPeOptionalOffset + 224;
constexpr uint32_t TestPeFileAlignment = 0x200;
constexpr uint32_t TestPeSectionAlignment = 0x1000;

// The image: headers padded to 0x400 bytes, then each section at the next multiple of
// the file alignment, virtual addresses from 0x1000 on in section order. SizeOfImage,
// SizeOfHeaders and the section headers are filled in; the checksum is left 0.
Bytes TestPeImage(const std::vector<TestPeSection>& sections);

// Writes a little-endian field into `bytes` at `offset`.
void PutU16(Bytes& bytes, size_t offset, uint16_t value);
void PutU32(Bytes& bytes, size_t offset, uint32_t value);
uint32_t GetU32(const Bytes& bytes, size_t offset);

// The headers of `image`, as ParsePeHeaders reads them; throws when they do not parse.
// Tests that change a header field find it through these offsets and pe_image.h's
// field names rather than through offsets of their own.
PeHeaders ParsedPeHeaders(const Bytes& image);

// Section header `index` of `image`; throws when there is none.
PeSection ParsedPeSection(const Bytes& image, uint16_t index);

// Sets the checksum field of `image` to the checksum of its bytes.
void SetPeChecksum(Bytes& image);

// Sets data directory `index` of a TestPeImage.
void SetTestPeDirectory(Bytes& image, uint32_t index, uint32_t address, uint32_t size);

// Signs a file that starts with a TestPeImage the way signing tools lay it out: `padding`
// zero bytes, then a certificate table of `tableSize` bytes (one WIN_CERTIFICATE: its
// length, revision 2.0, type PKCS#7, then noise), and the security directory pointing
// at it. Returns the table's offset. No signature is computed.
uint32_t AppendTestCertificateTable(Bytes& file, uint32_t padding, uint32_t tableSize = 1024);

// Where TestPeImportingImage puts its one section, ".idata": the import descriptors from
// its start, then the delay-load descriptors, the thunks and the names.
constexpr uint32_t TestPeImportSection = TestPeSectionAlignment;

// A TestPeImage that imports `libraries` through its import directory (each descriptor's
// thunks empty) and `delayLoaded` through its delay-load directory (RVA form), each
// table ended by a descriptor of zeros. An empty list leaves its directory 0.
Bytes TestPeImportingImage(const std::vector<std::string>& libraries,
                           const std::vector<std::string>& delayLoaded = {});

// `image`, a TestPeImage, rewritten as PE32+: magic 0x20B, a 240-byte optional header
// with a 64-bit image base of 0x140000000, the directories and the section table moved
// behind it, every offset into sections unchanged.
Bytes TestPe32PlusImage(const Bytes& image);

// The zero bytes a signing tool puts before the table of a file of `length` bytes.
inline uint32_t SigningPadding(size_t length) {
  return static_cast<uint32_t>((8 - length % 8) % 8);
}

#endif  // STAGELIFT_TESTS_SUPPORT_PE_BYTES_H_
