/*
 * Converts between UTF-8 and UTF-16 by way of whole code points. Decoding UTF-8 is strict and
 * stops at the first malformed sequence, leaving in `wide` what came before it, while the way back
 * has no failure result and puts U+FFFD in place of an unpaired surrogate.
 */
#include "text_encoding.h"

#include <stdint.h>

bool Utf8ToUtf16(const std::string& text, std::u16string& wide) {
  wide.clear();
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t value;
    size_t extra;
    // The smallest value that needs this length; a lower one is an overlong form, such as C0 80
    // for zero, and is refused.
    uint32_t least;
    if (lead < 0x80) {
      value = lead;
      extra = 0;
      least = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      value = lead & 0x1F;
      extra = 1;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      value = lead & 0x0F;
      extra = 2;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      value = lead & 0x07;
      extra = 3;
      least = 0x10000;
    } else {
      return false;
    }
    // i is below the size, so this cannot wrap.
    if (text.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    // Beyond 16 bits a surrogate pair carries the value: 0x1F600 less 0x10000 is 0xF600, whose
    // upper ten bits 0x3D give D83D and lower ten 0x200 give DE00.
    if (value >= 0x10000) {
      value -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(value));
    }
    i += extra + 1;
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
      // The low half was consumed with the high one.
      ++i;
    } else if (value >= 0xD800 && value <= 0xDFFF) {
      value = 0xFFFD;
    }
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
  return text;
}

std::u16string AsciiToUtf16(const std::string& text) {
  std::u16string wide;
  // Where char is signed, going through unsigned char keeps a byte such as 0xE9 from being
  // sign-extended to 0xFFE9.
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}
