#include "format/pe_image.h"

#include "format/byte_reader.h"

bool ParsePeHeaders(const unsigned char* bytes, size_t size, PeHeaders& headers) {
  ByteReader reader(bytes, size);
  uint16_t dosMagic;
  if (!reader.ReadU16(dosMagic) || dosMagic != PeDosMagic) return false;
  if (!reader.Seek(PeDosLfanewOffset) || !reader.ReadU32(headers.peOffset)) return false;

  uint32_t signature;
  if (!reader.Seek(headers.peOffset) || !reader.ReadU32(signature) || signature != PeSignature) {
    return false;
  }
  size_t fileHeader = reader.position();
  if (!reader.ReadU16(headers.machine) || !reader.ReadU16(headers.sectionCount) ||
      !reader.Skip(4) || !reader.ReadU32(headers.pointerToSymbolTable) || !reader.Skip(4) ||
      !reader.ReadU16(headers.optionalHeaderSize)) {
    return false;
  }
  headers.characteristicsOffset = static_cast<uint32_t>(reader.position());
  if (!reader.ReadU16(headers.characteristics)) return false;
  if (headers.sectionCount > PeSectionLimit) return false;

  size_t optional = fileHeader + PeFileHeaderSize;
  headers.optionalHeaderOffset = static_cast<uint32_t>(optional);
  // The whole optional header, as its size says, must be there before any of it is read.
  if (!reader.Seek(optional) || reader.remaining() < headers.optionalHeaderSize) return false;
  ByteReader header(bytes + optional, headers.optionalHeaderSize);
  if (!header.ReadU16(headers.optionalMagic)) return false;
  uint32_t rvaCountOffset;
  if (headers.optionalMagic == PeOptionalMagic32) {
    rvaCountOffset = PeOptionalRvaCountField32;
  } else if (headers.optionalMagic == PeOptionalMagic64) {
    rvaCountOffset = PeOptionalRvaCountField64;
  } else {
    return false;
  }
  uint32_t rvaCount;
  if (!header.Seek(PeOptionalSizeOfInitializedDataField) ||
      !header.ReadU32(headers.sizeOfInitializedData) ||
      !header.Seek(PeOptionalSectionAlignmentField) || !header.ReadU32(headers.sectionAlignment) ||
      !header.Seek(PeOptionalFileAlignmentField) || !header.ReadU32(headers.fileAlignment) ||
      !header.Seek(PeOptionalSizeOfImageField) || !header.ReadU32(headers.sizeOfImage) ||
      !header.Seek(PeOptionalSizeOfHeadersField) || !header.ReadU32(headers.sizeOfHeaders) ||
      !header.Seek(PeOptionalCheckSumField) || !header.ReadU32(headers.checkSum) ||
      !header.Seek(PeOptionalSubsystemField) || !header.ReadU16(headers.subsystem) ||
      !header.Seek(rvaCountOffset) || !header.ReadU32(rvaCount)) {
    return false;
  }
  headers.sizeOfInitializedDataOffset =
      static_cast<uint32_t>(optional + PeOptionalSizeOfInitializedDataField);
  headers.sizeOfImageOffset = static_cast<uint32_t>(optional + PeOptionalSizeOfImageField);
  headers.checkSumOffset = static_cast<uint32_t>(optional + PeOptionalCheckSumField);
  // Entries past the sixteenth have no meaning; the ones counted must fit in the header.
  headers.dataDirectoryCount = rvaCount < PeDataDirectoryLimit ? rvaCount : PeDataDirectoryLimit;
  if (!header.Skip(static_cast<size_t>(headers.dataDirectoryCount) * 8)) return false;
  headers.dataDirectoryOffset = static_cast<uint32_t>(optional + rvaCountOffset + 4);

  size_t sectionTable = optional + headers.optionalHeaderSize;
  headers.sectionTableOffset = static_cast<uint32_t>(sectionTable);
  if (!reader.Seek(sectionTable) ||
      !reader.Skip(static_cast<size_t>(headers.sectionCount) * PeSectionHeaderSize)) {
    return false;
  }
  return true;
}

uint32_t PeHeadersEnd(const PeHeaders& headers) {
  uint32_t sectionTableEnd =
      headers.sectionTableOffset + headers.sectionCount * PeSectionHeaderSize;
  return headers.sizeOfHeaders > sectionTableEnd ? headers.sizeOfHeaders : sectionTableEnd;
}

bool GetPeDataDirectory(const unsigned char* bytes, size_t size, const PeHeaders& headers,
                        uint32_t index, PeDataDirectory& directory, uint32_t* offset) {
  if (index >= headers.dataDirectoryCount) return false;
  size_t entry = static_cast<size_t>(headers.dataDirectoryOffset) + static_cast<size_t>(index) * 8;
  ByteReader reader(bytes, size);
  uint32_t virtualAddress, length;
  if (!reader.Seek(entry) || !reader.ReadU32(virtualAddress) || !reader.ReadU32(length)) {
    return false;
  }
  directory.virtualAddress = virtualAddress;
  directory.size = length;
  if (offset != nullptr) *offset = static_cast<uint32_t>(entry);
  return true;
}

bool GetPeSection(const unsigned char* bytes, size_t size, const PeHeaders& headers, uint16_t index,
                  PeSection& section) {
  if (index >= headers.sectionCount) return false;
  size_t entry = static_cast<size_t>(headers.sectionTableOffset) +
                 static_cast<size_t>(index) * PeSectionHeaderSize;
  ByteReader reader(bytes, size);
  PeSection read;
  if (!reader.Seek(entry) || !reader.ReadBytes(read.name, sizeof read.name) ||
      !reader.ReadU32(read.virtualSize) || !reader.ReadU32(read.virtualAddress) ||
      !reader.ReadU32(read.sizeOfRawData) || !reader.ReadU32(read.pointerToRawData) ||
      !reader.Skip(12) || !reader.ReadU32(read.characteristics)) {
    return false;
  }
  read.headerOffset = static_cast<uint32_t>(entry);
  section = read;
  return true;
}

namespace {

// The body of both LocatePeCertificateTable overloads, written once; inlined into each
// so that the launcher's reader compiles to the code it had as one function.
inline __attribute__((always_inline)) PeCertificateStatus LocateInParsedHeaders(
    const unsigned char* bytes, size_t size, const PeHeaders& headers, uint64_t fileLength,
    PeCertificateTable& table) {
  PeDataDirectory security;
  uint32_t entryOffset;
  if (!GetPeDataDirectory(bytes, size, headers, PeDirectorySecurity, security, &entryOffset)) {
    return PeCertificateStatus::Unsigned;
  }
  table.offset = security.virtualAddress;
  table.size = security.size;
  table.entryOffset = entryOffset;
  table.headersEnd = PeHeadersEnd(headers);
  if (security.virtualAddress == 0 && security.size == 0) return PeCertificateStatus::Unsigned;
  uint64_t end = static_cast<uint64_t>(security.virtualAddress) + security.size;
  if (end > 0xFFFFFFFFu) return PeCertificateStatus::Overflow;
  if (end > fileLength) return PeCertificateStatus::PastEnd;
  if (security.virtualAddress < table.headersEnd) return PeCertificateStatus::InHeaders;
  if (security.size < PeCertificateHeaderSize) return PeCertificateStatus::TooShort;
  if (end < fileLength) return PeCertificateStatus::NotAtEnd;
  return PeCertificateStatus::AtEnd;
}

}  // namespace

PeCertificateStatus LocatePeCertificateTable(const unsigned char* bytes, size_t size,
                                             const PeHeaders& headers, uint64_t fileLength,
                                             PeCertificateTable& table) {
  return LocateInParsedHeaders(bytes, size, headers, fileLength, table);
}

PeCertificateStatus LocatePeCertificateTable(const unsigned char* bytes, size_t size,
                                             uint64_t fileLength, PeCertificateTable& table) {
  PeHeaders headers;
  if (!ParsePeHeaders(bytes, size, headers)) return PeCertificateStatus::NotAnImage;
  return LocateInParsedHeaders(bytes, size, headers, fileLength, table);
}

bool FindPeSection(const unsigned char* bytes, size_t size, const PeHeaders& headers,
                   uint32_t address, PeSection& section, uint16_t& index) {
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection candidate;
    if (!GetPeSection(bytes, size, headers, i, candidate)) return false;
    uint32_t length = candidate.virtualSize != 0 ? candidate.virtualSize : candidate.sizeOfRawData;
    if (address >= candidate.virtualAddress && address - candidate.virtualAddress < length) {
      section = candidate;
      index = i;
      return true;
    }
  }
  return false;
}

uint32_t ComputePeChecksum(const unsigned char* bytes, size_t size, uint32_t checkSumOffset) {
  PeChecksum checksum(checkSumOffset);
  checksum.Add(bytes, size);
  return checksum.Value();
}

void PeChecksum::Add(const unsigned char* bytes, size_t size) {
  const uint64_t fieldEnd = checkSumOffset_ + 4;
  while (size != 0) {
    size_t take;
    if (length_ >= checkSumOffset_ && length_ < fieldEnd) {
      // Bytes of the checksum field count as zero: they only move the position on.
      take = static_cast<size_t>(fieldEnd - length_ < size ? fieldEnd - length_ : size);
      length_ += take;
    } else {
      take = length_ < checkSumOffset_ && checkSumOffset_ - length_ < size
                 ? static_cast<size_t>(checkSumOffset_ - length_)
                 : size;
      AddWords(bytes, take);
    }
    bytes += take;
    size -= take;
  }
}

void PeChecksum::AddWords(const unsigned char* bytes, size_t size) {
  size_t i = 0;
  if (size != 0 && (length_ & 1) != 0) {
    sum_ += static_cast<uint32_t>(bytes[0]) << 8;  // the high byte of a word begun before
    i = 1;
  }
  for (; i + 1 < size; i += 2) sum_ += bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8;
  if (i < size) sum_ += bytes[i];  // a low byte whose word the next piece ends
  length_ += size;
}

uint32_t PeChecksum::Value() const {
  uint64_t sum = sum_;
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length_);
}
