#include "format/vendor_texts.h"

#include <string.h>

#include "format/ascii_case.h"
#include "format/byte_reader.h"
#include "format/payload_format.h"
#include "format/program_choice.h"
#include "format/utf8.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one field into `field`. False when its length, bytes or NUL run past the end,
// it is longer than `limit`, or its NUL is missing; a NUL inside the text shows as a
// control character to the caller's check.
bool ReadField(ByteReader& reader, const unsigned char* bytes, size_t limit, VendorText& field) {
  uint16_t length;
  if (!reader.ReadU16(length) || length > limit) return false;
  const size_t start = reader.position();
  if (!reader.Skip(length)) return false;
  unsigned char terminator;
  if (!reader.ReadBytes(&terminator, 1) || terminator != 0) return false;
  field = VendorText();
  if (length != 0) {
    field.text = reinterpret_cast<const char*>(bytes + start);
    field.length = length;
  }
  return true;
}

bool Parse(const unsigned char* bytes, size_t size, VendorTexts& texts) {
  ByteReader reader(bytes, size);
  uint32_t magic;
  uint16_t version, rowCount;
  if (!reader.ReadU32(magic) || magic != VendorTextsMagic || !reader.ReadU16(version) ||
      version < VendorTextsFormatVersion || version > VendorTextsSetupFormatVersion ||
      !reader.ReadU16(rowCount) || rowCount > VendorRowLimit) {
    return false;
  }
  // A version-2 resource exists for its options: none set is no resource the packer
  // writes, nor one with the progress window, which is version 3's. An unknown option is
  // refused in either version that has them.
  if (version != VendorTextsFormatVersion &&
      (!reader.ReadU16(texts.options) || (texts.options & ~VendorOptionsKnown) != 0 ||
       (version == VendorTextsOptionsFormatVersion &&
        (texts.options == 0 || (texts.options & VendorOptionProgress) != 0)))) {
    return false;
  }
  if (!ReadField(reader, bytes, VendorInstanceNameLimit, texts.instanceName) ||
      !ReadField(reader, bytes, VendorWorkDirectoryNameLimit, texts.workDirectoryName)) {
    return false;
  }
  const VendorText& instance = texts.instanceName;
  const VendorText& directory = texts.workDirectoryName;
  if ((instance.given() && !VendorInstanceNameIsValid(instance.text, instance.length)) ||
      (directory.given() && !VendorWorkDirectoryNameIsValid(directory.text, directory.length))) {
    return false;
  }
  const bool setup = version == VendorTextsSetupFormatVersion;
  if (setup) {
    uint16_t switchCount;
    const VendorText& program = texts.programName;
    if (!ReadField(reader, bytes, PayloadNameSize - 1, texts.programName) ||
        (program.given() && !ProgramNameIsValid(program.text, program.length)) ||
        !reader.ReadU16(switchCount) || switchCount > VendorSwitchLimit) {
      return false;
    }
    for (uint16_t s = 0; s < switchCount; ++s) {
      VendorText& silent = texts.switches[s];
      if (!ReadField(reader, bytes, VendorSwitchLengthLimit, silent) ||
          !VendorSilentSwitchIsValid(silent.text, silent.length)) {
        return false;
      }
      texts.switchCount = static_cast<uint16_t>(s + 1);
    }
  }
  // A row's fields in their order and their limits: the language tag, then the texts.
  static const uint16_t limits[] = {VendorLanguageTagLimit, VendorCaptionLimit, VendorMessageLimit,
                                    VendorProgressTextLimit};
  for (uint16_t r = 0; r < rowCount; ++r) {
    VendorTextRow& row = texts.rows[r];
    VendorText* fields[] = {&row.language, &row.caption, &row.message, &row.progress};
    bool anyText = false;
    for (int f = 0; f < (setup ? 4 : 3); ++f) {
      VendorText& field = *fields[f];
      if (!ReadField(reader, bytes, limits[f], field)) return false;
      if (f != 0 && field.given()) {
        if (!VendorTextIsValid(field.text, field.length, limits[f])) return false;
        anyText = true;
      }
    }
    if (!anyText || (row.language.given() &&
                     !VendorLanguageTagIsValid(row.language.text, row.language.length))) {
      return false;
    }
    for (uint16_t earlier = 0; earlier < r; ++earlier) {
      const VendorText& other = texts.rows[earlier].language;
      if (AsciiCaseEquals(other.text, other.length, row.language.text, row.language.length)) {
        return false;
      }
    }
    texts.rowCount = static_cast<uint16_t>(r + 1);
  }
  return reader.remaining() == 0;
}

// The row whose tag is the `length` bytes at `tag` (length 0: the neutral row) and
// that gives the text of `kind`, or null.
const char* FindText(const VendorTexts& texts, VendorTextKind kind, const char* tag,
                     size_t length) {
  for (uint16_t r = 0; r < texts.rowCount; ++r) {
    const VendorTextRow& row = texts.rows[r];
    const VendorText& text = kind == VendorTextKind::Caption   ? row.caption
                             : kind == VendorTextKind::Message ? row.message
                                                               : row.progress;
    if (text.given() &&
        AsciiCaseEquals(row.language.text, row.language.length, tag, length)) {
      return text.text;
    }
  }
  return nullptr;
}

}  // namespace

bool ReadVendorTexts(const unsigned char* bytes, size_t size, VendorTexts& texts) {
  texts = VendorTexts();
  if (bytes != nullptr && Parse(bytes, size, texts)) return true;
  texts = VendorTexts();
  return false;
}

bool VendorTextIsValid(const char* text, size_t length, size_t limit) {
  if (length == 0 || length > limit) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    uint32_t codePoint;
    size_t sequence;
    if (DecodeUtf8(bytes, length, i, codePoint, sequence) != Utf8Fault::None) return false;
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) return false;
    i += sequence;
  }
  return true;
}

bool VendorInstanceNameIsValid(const char* text, size_t length) {
  return VendorTextIsValid(text, length, VendorInstanceNameLimit) &&
         memchr(text, '\\', length) == nullptr;
}

bool VendorWorkDirectoryNameIsValid(const char* text, size_t length) {
  if (!VendorTextIsValid(text, length, VendorWorkDirectoryNameLimit)) return false;
  for (const char* refused = "<>\"|?*%"; *refused != '\0'; ++refused) {
    if (memchr(text, *refused, length) != nullptr) return false;
  }
  char name[VendorWorkDirectoryNameLimit + 8];
  memcpy(name, text, length);
  memcpy(name + length, "00000000", 8);
  return ClassifyEntryName(name, length + 8) == EntryNameFault::None;
}

bool VendorSilentSwitchIsValid(const char* text, size_t length) {
  return VendorTextIsValid(text, length, VendorSwitchLengthLimit) &&
         memchr(text, ' ', length) == nullptr;
}

bool VendorLanguageTagIsValid(const char* text, size_t length) {
  if (length == 0 || length > VendorLanguageTagLimit) return false;
  size_t subtagStart = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '-') {
      if (!IsAsciiLetter(text[i]) && !(subtagStart != 0 && IsAsciiDigit(text[i]))) return false;
      continue;
    }
    const size_t subtagLength = i - subtagStart;
    if (subtagLength == 0 || subtagLength > 8 || (subtagStart == 0 && subtagLength < 2)) {
      return false;
    }
    subtagStart = i + 1;
  }
  return true;
}

const char* ChooseVendorText(const VendorTexts& texts, VendorTextKind kind, const char* userTag) {
  if (userTag != nullptr && userTag[0] != '\0') {
    const size_t length = strlen(userTag);
    if (const char* text = FindText(texts, kind, userTag, length)) return text;
    const char* dash = strchr(userTag, '-');
    if (dash != nullptr) {
      if (const char* text = FindText(texts, kind, userTag, static_cast<size_t>(dash - userTag))) {
        return text;
      }
    }
  }
  return FindText(texts, kind, "", 0);
}
