#include "format/setup_kind.h"

#include <string.h>

#include "format/little_endian.h"
#include "format/pe_image.h"

namespace {

constexpr unsigned char NsisSignature[] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                           's',  'o',  'f',  't',  'I', 'n', 's', 't'};
constexpr unsigned char InnoOffsetTableId[] = {'r',  'D',  'l',  'P',  't',  'S',
                                               0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A};
constexpr uint32_t BurnMagic = 0x00F14300u;
constexpr char BurnSectionName[8] = {'.', 'w', 'i', 'x', 'b', 'u', 'r', 'n'};
constexpr uint32_t PeResourceDirectory = 2;

// Whether NSIS's first header (its flags word, then the signature) starts on a 512-byte
// boundary at or after `from`.
bool HoldsNsisHeader(const unsigned char* bytes, size_t size, size_t from) {
  for (size_t at = (from + 511) / 512 * 512; at + 4 + sizeof NsisSignature <= size; at += 512) {
    if (memcmp(bytes + at + 4, NsisSignature, sizeof NsisSignature) == 0) return true;
  }
  return false;
}

// The raw bytes of `section` inside the `size` bytes, in `start` and `length`. False when
// none of them lies inside.
bool SectionBytes(const PeSection& section, size_t size, size_t& start, size_t& length) {
  if (section.sizeOfRawData == 0 || section.pointerToRawData >= size) return false;
  start = section.pointerToRawData;
  length = section.sizeOfRawData;
  if (length > size - start) length = size - start;
  return true;
}

bool HoldsInnoOffsetTable(const unsigned char* bytes, size_t size, const PeHeaders& headers) {
  PeDataDirectory directory;
  PeSection section;
  uint16_t index;
  size_t start, length;
  if (!GetPeDataDirectory(bytes, size, headers, PeResourceDirectory, directory) ||
      directory.virtualAddress == 0 ||
      !FindPeSection(bytes, size, headers, directory.virtualAddress, section, index) ||
      !SectionBytes(section, size, start, length)) {
    return false;
  }
  // Resource data lies on 4-byte boundaries of the section.
  for (size_t at = 0; at + sizeof InnoOffsetTableId <= length; at += 4) {
    if (memcmp(bytes + start + at, InnoOffsetTableId, sizeof InnoOffsetTableId) == 0) return true;
  }
  return false;
}

bool HoldsBurnSection(const unsigned char* bytes, size_t size, const PeHeaders& headers) {
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    PeSection section;
    size_t start, length;
    if (!GetPeSection(bytes, size, headers, i, section) ||
        memcmp(section.name, BurnSectionName, sizeof BurnSectionName) != 0) {
      continue;
    }
    if (SectionBytes(section, size, start, length) && length >= 4 &&
        LoadU32(bytes + start) == BurnMagic) {
      return true;
    }
  }
  return false;
}

}  // namespace

SetupKind DetectSetupKind(const unsigned char* bytes, size_t size) {
  PeHeaders headers;
  if (!ParsePeHeaders(bytes, size, headers)) return SetupKind::None;
  if (HoldsBurnSection(bytes, size, headers)) return SetupKind::Burn;
  if (HoldsInnoOffsetTable(bytes, size, headers)) return SetupKind::Inno;
  if (HoldsNsisHeader(bytes, size, PeHeadersEnd(headers))) return SetupKind::Nsis;
  return SetupKind::None;
}

const char* SetupKindName(SetupKind kind) {
  switch (kind) {
    case SetupKind::Nsis:
      return "NSIS";
    case SetupKind::Inno:
      return "Inno Setup";
    case SetupKind::Burn:
      return "WiX Burn";
    case SetupKind::None:
      break;
  }
  return "";
}
