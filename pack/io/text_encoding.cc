#include "io/text_encoding.h"

#include <stdint.h>
#include <stdio.h>

namespace {

void AppendUtf8(uint32_t value, std::string& text) {
  if (value < 0x80) {
    text.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    text.push_back(static_cast<char>(0xC0 | value >> 6));
    text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | value >> 12));
    text.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | value >> 18));
    text.push_back(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

// A run of upper-case letters whose lower-case forms are `offset` away: every code point
// from `first` to `last` when `step` is 1, every other one when it is 2.
struct CaseRun {
  uint32_t first;
  uint32_t last;
  uint32_t step;
  int32_t offset;
};

// The simple one-to-one lower-case mappings of the scripts that file names use most, in
// ascending order. Left out on purpose: U+0130 (capital I with dot) and U+03F4 (capital
// theta symbol), whose lower-case forms are the plain "i" and theta, which Windows
// upper-cases to other letters than these and so keeps apart from them.
const CaseRun CaseRuns[] = {
    {0x0041, 0x005A, 1, 32},    // ASCII
    {0x00C0, 0x00D6, 1, 32},    // Latin-1 Supplement, without the multiplication sign
    {0x00D8, 0x00DE, 1, 32},    //
    {0x0100, 0x012E, 2, 1},     // Latin Extended-A
    {0x0132, 0x0136, 2, 1},     //
    {0x0139, 0x0147, 2, 1},     //
    {0x014A, 0x0176, 2, 1},     //
    {0x0178, 0x0178, 1, -121},  // Y with diaeresis
    {0x0179, 0x017D, 2, 1},     //
    {0x0370, 0x0372, 2, 1},     // Greek
    {0x0376, 0x0376, 1, 1},     //
    {0x037F, 0x037F, 1, 116},   //
    {0x0386, 0x0386, 1, 38},    // capitals with tonos
    {0x0388, 0x038A, 1, 37},    //
    {0x038C, 0x038C, 1, 64},    //
    {0x038E, 0x038F, 1, 63},    //
    {0x0391, 0x03A1, 1, 32},    //
    {0x03A3, 0x03AB, 1, 32},    //
    {0x03C2, 0x03C2, 1, 1},     // final sigma: Windows upper-cases it to sigma's capital
    {0x03CF, 0x03CF, 1, 8},     //
    {0x03D8, 0x03EE, 2, 1},     //
    {0x03F7, 0x03F7, 1, 1},     //
    {0x03F9, 0x03F9, 1, -7},    //
    {0x03FA, 0x03FA, 1, 1},     //
    {0x03FD, 0x03FF, 1, -130},  //
    {0x0400, 0x040F, 1, 80},    // Cyrillic
    {0x0410, 0x042F, 1, 32},    //
    {0x0460, 0x0480, 2, 1},     //
    {0x048A, 0x04BE, 2, 1},     //
    {0x04C0, 0x04C0, 1, 15},    //
    {0x04C1, 0x04CD, 2, 1},     //
    {0x04D0, 0x052E, 2, 1},     // and Cyrillic Supplement
    {0x0531, 0x0556, 1, 48},    // Armenian
    {0xFF21, 0xFF3A, 1, 32},    // fullwidth Latin
};

uint32_t LowerCase(uint32_t value) {
  for (const CaseRun& run : CaseRuns) {
    if (value < run.first) return value;
    if (value <= run.last && (value - run.first) % run.step == 0) {
      return static_cast<uint32_t>(static_cast<int32_t>(value) + run.offset);
    }
  }
  return value;
}

}  // namespace

Utf8Fault DecodeUtf8At(const std::string& text, size_t at, uint32_t& value, size_t& length) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, value,
                    length);
}

Utf8Fault FindUtf8Fault(const std::string& text, size_t& offset) {
  for (size_t i = 0; i < text.size();) {
    uint32_t value;
    size_t length;
    Utf8Fault fault = DecodeUtf8At(text, i, value, length);
    if (fault != Utf8Fault::None) {
      offset = i;
      return fault;
    }
    i += length;
  }
  return Utf8Fault::None;
}

bool Utf8ToUtf16(const std::string& text, std::u16string& wide) {
  wide.clear();
  size_t i = 0;
  while (i < text.size()) {
    uint32_t value;
    size_t length;
    if (DecodeUtf8At(text, i, value, length) != Utf8Fault::None) return false;
    if (value >= 0x10000) {
      value -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return true;
}

std::string Utf16ToUtf8(const std::u16string& wide) {
  std::string text;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t value = wide[i];
    if (value >= 0xD800 && value <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      value = 0x10000 + ((value - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      value = 0xFFFD;
    }
    AppendUtf8(value, text);
  }
  return text;
}

std::u16string AsciiToUtf16(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string FoldNameCase(const std::string& name) {
  std::string folded;
  size_t i = 0;
  while (i < name.size()) {
    uint32_t value;
    size_t length;
    if (DecodeUtf8At(name, i, value, length) != Utf8Fault::None) {
      folded.push_back(name[i]);
      ++i;
      continue;
    }
    AppendUtf8(LowerCase(value), folded);
    i += length;
  }
  return folded;
}

std::string PrintableText(const std::string& text) {
  std::string printable;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t value;
    size_t length;
    bool decoded = DecodeUtf8At(text, i, value, length) == Utf8Fault::None;
    if (decoded && value == '\\') {
      printable += "\\\\";
      ++i;
      continue;
    }
    if (decoded && value >= 0x20 && value != 0x7F && !(value >= 0x80 && value <= 0x9F) &&
        !IsBidiControl(value)) {
      printable.append(text, i, length);
      i += length;
      continue;
    }
    // A control character's bytes all, or the one byte at which decoding failed: the
    // next sequence may start right behind it.
    size_t count = decoded ? length : 1;
    for (size_t k = 0; k < count; ++k) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + k]));
      printable += hex;
    }
    i += count;
  }
  return printable;
}

std::string Quoted(const std::string& text) { return "\"" + PrintableText(text) + "\""; }

std::string HexDigits(const void* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[at[i] >> 4];
    text += digits[at[i] & 15];
  }
  return text;
}
