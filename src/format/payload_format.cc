#include "format/payload_format.h"

#include <string.h>
#include <zlib.h>

#include "format/ascii_case.h"
#include "format/utf8.h"

namespace {

// Where each field lies in the trailer (the table in payload_format.h).
constexpr size_t TrailerPayloadStart = 0, TrailerEntryCount = 4, TrailerDirectoryOffset = 8,
                 TrailerMagic = 12;

}  // namespace

bool DecodePayloadTrailer(const unsigned char* bytes, PayloadTrailer& trailer) {
  trailer.payloadStart = LoadU32(bytes + TrailerPayloadStart);
  trailer.entryCount = LoadU32(bytes + TrailerEntryCount);
  trailer.directoryOffset = LoadU32(bytes + TrailerDirectoryOffset);
  trailer.magic = LoadU32(bytes + TrailerMagic);
  return trailer.magic == PayloadMagic;
}

void EncodePayloadTrailer(const PayloadTrailer& trailer, unsigned char* bytes) {
  StoreU32(bytes + TrailerPayloadStart, trailer.payloadStart);
  StoreU32(bytes + TrailerEntryCount, trailer.entryCount);
  StoreU32(bytes + TrailerDirectoryOffset, trailer.directoryOffset);
  StoreU32(bytes + TrailerMagic, trailer.magic);
}

void DecodePayloadEntry(const unsigned char* row, PayloadEntry& entry) {
  PayloadRow fields(row);
  entry.streamOffset = fields.streamOffset();
  entry.storedSize = fields.storedSize();
  entry.inflatedSize = fields.inflatedSize();
  memcpy(entry.name, fields.nameField(), PayloadNameSize);
}

void EncodePayloadEntry(const PayloadEntry& entry, unsigned char* row) {
  StoreU32(row + PayloadRow::StreamOffsetAt, entry.streamOffset);
  StoreU32(row + PayloadRow::StoredSizeAt, entry.storedSize);
  StoreU32(row + PayloadRow::InflatedSizeAt, entry.inflatedSize);
  memcpy(row + PayloadRow::NameAt, entry.name, PayloadNameSize);
}

bool PayloadDirectoryLength(uint32_t entryCount, uint32_t& length) {
  uint64_t bytes = static_cast<uint64_t>(entryCount) * PayloadEntrySize;
  if (bytes > 0xFFFFFFFFu) return false;
  length = static_cast<uint32_t>(bytes);
  return true;
}

namespace {

bool EqualsIgnoringAsciiCase(const char* a, size_t aLength, const char* b) {
  return AsciiCaseEquals(a, aLength, b, strlen(b));
}

// The digit of a COMn or LPTn device name: 0 to 9, or a superscript 1, 2 or 3 (two
// bytes of UTF-8), which the system takes for a digit too.
bool IsDeviceDigit(const char* text, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  if (length == 1) return bytes[0] >= '0' && bytes[0] <= '9';
  return length == 2 && bytes[0] == 0xC2 &&
         (bytes[1] == 0xB9 || bytes[1] == 0xB2 || bytes[1] == 0xB3);
}

// Windows takes a device name for the device itself whatever extension follows it,
// and ignores blanks between the device name and the extension ("CON .txt"), so the
// test looks at the text before the first '.' with trailing blanks dropped.
bool IsReservedDeviceName(const char* name, size_t length) {
  size_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  static const char* const devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const char* device : devices) {
    if (EqualsIgnoringAsciiCase(name, stem, device)) return true;
  }
  return stem > 3 &&
         (EqualsIgnoringAsciiCase(name, 3, "com") || EqualsIgnoringAsciiCase(name, 3, "lpt")) &&
         IsDeviceDigit(name + 3, stem - 3);
}

bool IsUtf8(const char* name, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  uint32_t value;
  size_t sequence;
  for (size_t i = 0; i < length; i += sequence) {
    if (DecodeUtf8(bytes, length, i, value, sequence) != Utf8Fault::None) return false;
  }
  return true;
}

// For well-formed UTF-8 only.
bool HoldsBidiControl(const char* name, size_t length) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  uint32_t value;
  size_t sequence;
  for (size_t i = 0; i < length; i += sequence) {
    DecodeUtf8(bytes, length, i, value, sequence);
    if (IsBidiControl(value)) return true;
  }
  return false;
}

}  // namespace

EntryNameFault ClassifyEntryName(const char* name, size_t length) {
  if (length == 0) return EntryNameFault::Empty;
  if (memchr(name, '\0', length)) return EntryNameFault::HoldsNul;
  // A name must be text before its length and characters mean anything.
  if (!IsUtf8(name, length)) return EntryNameFault::NotUtf8;
  if (length >= PayloadNameSize) return EntryNameFault::TooLong;
  if (memchr(name, '\\', length) || memchr(name, '/', length)) return EntryNameFault::Separator;
  if (memchr(name, ':', length)) return EntryNameFault::Colon;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
    return EntryNameFault::DotName;
  }
  if (IsReservedDeviceName(name, length)) return EntryNameFault::Device;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(name[i]) < 0x20 || strchr("<>\"|?*", name[i]) != nullptr) {
      return EntryNameFault::Forbidden;
    }
  }
  if (name[length - 1] == '.' || name[length - 1] == ' ') {
    return EntryNameFault::TrailingDotOrSpace;
  }
  return HoldsBidiControl(name, length) ? EntryNameFault::BidiControl : EntryNameFault::None;
}

EntryNameFault ClassifyEntryNameField(const char* field) {
  const void* end = memchr(field, '\0', PayloadNameSize);
  if (end == nullptr) return EntryNameFault::NoTerminator;
  return ClassifyEntryName(field, static_cast<size_t>(static_cast<const char*>(end) - field));
}

bool IsSafeEntryName(const char* field) {
  return ClassifyEntryNameField(field) == EntryNameFault::None;
}

bool IsSafeEntryNameText(const char* name) {
  return ClassifyEntryName(name, strlen(name)) == EntryNameFault::None;
}

bool IsProgramName(const char* name) {
  const char* dot = strrchr(name, '.');
  return dot != nullptr && EqualsIgnoringAsciiCase(dot, strlen(dot), ".exe");
}

bool InflateStoredStream(const unsigned char* stored, uint32_t storedSize, unsigned char* contents,
                         uint32_t inflatedSize) {
  uLongf produced = inflatedSize;
  if (uncompress(contents, &produced, stored, storedSize) != Z_OK) return false;
  return produced == inflatedSize;
}
