#include "io/text_encoding.h"

#include <stdint.h>
#include <stdio.h>

#include "format/name_case.h"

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
    AppendUtf8(LowerNameCase(value), folded);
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
