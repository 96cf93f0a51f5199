// The headers of a Windows executable image (PE32 or PE32+), read from bytes: the DOS
// header, the PE signature, the file header, the optional header with its data
// directories, and the section table. The launcher's payload reader, the packer and the
// fuzzer share this one reading of them; nothing here touches a platform call.
//
// Every field is read through a ByteReader over the bytes given, so a header that
// claims more than is there is refused, never read past. The parse records where each
// field that a writer may change lies, so a caller can rewrite it in place.
#ifndef STAGELIFT_FORMAT_PE_IMAGE_H_
#define STAGELIFT_FORMAT_PE_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t PeDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t PeSignature = 0x00004550u;  // "PE\0\0"
constexpr uint16_t PeOptionalMagic32 = 0x10B;  // PE32
constexpr uint16_t PeOptionalMagic64 = 0x20B;  // PE32+
constexpr uint32_t PeDosLfanewOffset = 0x3C;   // where the DOS header keeps e_lfanew
constexpr uint32_t PeFileHeaderSize = 20;
constexpr uint32_t PeSectionHeaderSize = 40;
constexpr uint32_t PeDataDirectoryLimit = 16;    // entries that have a meaning
constexpr uint16_t PeSectionLimit = 96;          // the most sections the loader takes
constexpr uint32_t PeCertificateHeaderSize = 8;  // WIN_CERTIFICATE: dwLength, revision, type

// Data directory indexes (winnt.h's IMAGE_DIRECTORY_ENTRY_*).
constexpr uint32_t PeDirectoryResource = 2;
constexpr uint32_t PeDirectorySecurity = 4;  // a file offset, not an address
constexpr uint32_t PeDirectoryBaseRelocation = 5;

// File header fields, from the start of the file header (behind "PE\0\0").
constexpr uint32_t PeFilePointerToSymbolTableField = 8;
constexpr uint32_t PeFileSizeOfOptionalHeaderField = 16;

// Optional header fields, from its start. Up to the checksum and the subsystem, PE32
// and PE32+ agree (PE32+ widens ImageBase into the place of BaseOfData); the sizes of
// the stack and heap fields after them differ, and so does where the directory count is.
constexpr uint32_t PeOptionalSizeOfInitializedDataField = 8;
constexpr uint32_t PeOptionalSectionAlignmentField = 32;
constexpr uint32_t PeOptionalFileAlignmentField = 36;
constexpr uint32_t PeOptionalSizeOfImageField = 56;
constexpr uint32_t PeOptionalSizeOfHeadersField = 60;
constexpr uint32_t PeOptionalCheckSumField = 64;
constexpr uint32_t PeOptionalSubsystemField = 68;
constexpr uint32_t PeOptionalRvaCountField32 = 92;
constexpr uint32_t PeOptionalRvaCountField64 = 108;

// Section header fields, from the start of a 40-byte section header.
constexpr uint32_t PeSectionVirtualSizeField = 8;
constexpr uint32_t PeSectionVirtualAddressField = 12;
constexpr uint32_t PeSectionSizeOfRawDataField = 16;
constexpr uint32_t PeSectionPointerToRawDataField = 20;

// Section characteristics.
constexpr uint32_t PeSectionContainsCode = 0x00000020u;
constexpr uint32_t PeSectionInitializedData = 0x00000040u;
constexpr uint32_t PeSectionExecutable = 0x20000000u;

// File header characteristics.
constexpr uint16_t PeLargeAddressAware = 0x0020;

// How many bytes from the start of a file hold the headers of every image this system
// reads or writes; headers that reach further are refused.
constexpr uint32_t PeHeaderReadLimit = 4096;

struct PeHeaders {
  uint32_t peOffset;  // e_lfanew: the "PE\0\0" signature
  uint16_t machine;
  uint16_t sectionCount;
  uint16_t optionalHeaderSize;
  uint16_t characteristics;
  uint32_t characteristicsOffset;
  uint32_t pointerToSymbolTable;  // a file offset; 0 when the image keeps no COFF symbols
  uint32_t optionalHeaderOffset;
  uint16_t optionalMagic;  // PeOptionalMagic32 or PeOptionalMagic64
  uint32_t sizeOfInitializedData;
  uint32_t sizeOfInitializedDataOffset;
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  uint32_t sizeOfImage;
  uint32_t sizeOfImageOffset;
  uint32_t sizeOfHeaders;
  uint32_t checkSum;
  uint32_t checkSumOffset;
  uint16_t subsystem;
  uint32_t dataDirectoryOffset;  // the first 8-byte entry
  uint32_t dataDirectoryCount;   // at most PeDataDirectoryLimit
  uint32_t sectionTableOffset;   // the first 40-byte section header
};

struct PeDataDirectory {
  uint32_t virtualAddress;  // for the security directory: a file offset
  uint32_t size;
};

struct PeSection {
  char name[8];  // not terminated when all 8 bytes are used
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t sizeOfRawData;
  uint32_t pointerToRawData;
  uint32_t characteristics;
  uint32_t headerOffset;  // where this section's header lies in the file
};

// Parses the headers in the first `size` bytes of a file. True when they hold a DOS
// header with "MZ", a PE signature at e_lfanew, a file header, an optional header of
// either magic whose size covers its fixed part and the data directories it counts, and
// the whole section table (at most PeSectionLimit sections), all inside `size`. On
// false `headers` holds nothing of use. Nothing is read outside the `size` bytes.
bool ParsePeHeaders(const unsigned char* bytes, size_t size, PeHeaders& headers);

// Where the headers of parsed `headers` end: the larger of SizeOfHeaders and the end of
// the section table. No section's raw data may start before it.
uint32_t PeHeadersEnd(const PeHeaders& headers);

// Reads data directory `index` of parsed headers. False when the image has fewer
// directories; `directory` is then untouched. `offset` (may be null) gets the file
// offset of the entry, for a writer.
bool GetPeDataDirectory(const unsigned char* bytes, size_t size, const PeHeaders& headers,
                        uint32_t index, PeDataDirectory& directory, uint32_t* offset = nullptr);

// Reads section header `index` (0-based) of parsed headers. False when `index` is not
// below the section count.
bool GetPeSection(const unsigned char* bytes, size_t size, const PeHeaders& headers, uint16_t index,
                  PeSection& section);

// What the security directory of an image says about its certificate table (the
// Authenticode signature: a list of WIN_CERTIFICATE blocks, each starting with an
// 8-byte header, that signing tools append at the end of the file).
enum class PeCertificateStatus {
  NotAnImage,  // the headers do not parse
  Unsigned,    // no security directory, or one whose offset and size are both 0
  AtEnd,       // a table that ends exactly at the end of the file: the one good case
  // Refused: the directory names no table that a signed file can have.
  Overflow,   // offset + size passes 4 GiB
  PastEnd,    // the table ends after the end of the file
  InHeaders,  // the table starts inside the headers
  TooShort,   // the table is shorter than its first 8-byte WIN_CERTIFICATE header
  NotAtEnd,   // the file goes on after the table's end
};

struct PeCertificateTable {
  uint32_t offset;  // a file offset, as the directory says
  uint32_t size;
  uint32_t entryOffset;  // where the security directory entry lies, for a writer
  uint32_t headersEnd;   // the larger of SizeOfHeaders and the section table's end
};

// Reads the security directory of parsed `headers` (from the first `size` bytes of the
// image, at most PeHeaderReadLimit of them needed) and holds its fields against the
// file's real length `fileLength`, in this order: Overflow, PastEnd, InHeaders,
// TooShort, NotAtEnd. `table` is filled whenever the directory was read (every status
// but Unsigned for an image with fewer than five directories, where it is untouched).
// Never NotAnImage. Nothing outside the `size` bytes is read.
PeCertificateStatus LocatePeCertificateTable(const unsigned char* bytes, size_t size,
                                             const PeHeaders& headers, uint64_t fileLength,
                                             PeCertificateTable& table);

// The same for headers not yet parsed: NotAnImage, with `table` untouched, when
// ParsePeHeaders refuses the `size` bytes.
PeCertificateStatus LocatePeCertificateTable(const unsigned char* bytes, size_t size,
                                             uint64_t fileLength, PeCertificateTable& table);

// Whether `status` is one of a table that no signed file can have: the directory names
// a table (the image is neither NotAnImage nor Unsigned) that is not AtEnd.
inline bool IsFaultyPeCertificateTable(PeCertificateStatus status) {
  return status != PeCertificateStatus::NotAnImage && status != PeCertificateStatus::Unsigned &&
         status != PeCertificateStatus::AtEnd;
}

// Finds the section whose virtual range [virtualAddress, virtualAddress + virtualSize)
// holds `address` (a section with VirtualSize 0 counts as SizeOfRawData long). False when
// none does; `section` and `index` are then untouched.
bool FindPeSection(const unsigned char* bytes, size_t size, const PeHeaders& headers,
                   uint32_t address, PeSection& section, uint16_t& index);

// The image checksum that the loader and signing tools compute: the file's 16-bit
// little-endian words (an odd last byte taken as a word with a zero high byte) added
// with the carry folded back in, the four bytes at `checkSumOffset` counted as zero,
// and the file's length added at the end.
uint32_t ComputePeChecksum(const unsigned char* bytes, size_t size, uint32_t checkSumOffset);

// The same checksum over a file that comes in pieces, in order, as a writer produces
// them: the one's-complement sum adds up piece by piece, so a launcher followed by its
// payload is summed as it is written, without a second pass. A piece may end in the
// middle of a word or of the checksum field.
class PeChecksum {
 public:
  explicit PeChecksum(uint32_t checkSumOffset) : checkSumOffset_(checkSumOffset) {}

  // Adds the next `size` bytes of the file.
  void Add(const unsigned char* bytes, size_t size);

  // The checksum of the bytes added so far, as ComputePeChecksum gives it for them as
  // one file.
  uint32_t Value() const;

 private:
  // Adds bytes that hold no part of the checksum field.
  void AddWords(const unsigned char* bytes, size_t size);

  uint64_t checkSumOffset_;
  uint64_t length_ = 0;
  // Words and high bytes added without folding: the carries are folded back in once, in
  // Value(), which gives the same sum (RFC 1071), and 2^48 words fit.
  uint64_t sum_ = 0;
};

#endif  // STAGELIFT_FORMAT_PE_IMAGE_H_
