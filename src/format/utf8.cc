#include "format/utf8.h"

Utf8Fault DecodeUtf8(const unsigned char* text, size_t size, size_t at, uint32_t& value,
                     size_t& length) {
  const unsigned char lead = text[at];
  if (lead < 0x80) {
    value = lead;
    length = 1;
    return Utf8Fault::None;
  }
  size_t count;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    value = lead & 0x07;
  } else if (lead == 0xC0 || lead == 0xC1) {
    return Utf8Fault::Overlong;
  } else if (lead >= 0xF5 && lead <= 0xF7) {
    return Utf8Fault::AboveMaximum;
  } else if (lead <= 0xBF) {
    return Utf8Fault::ContinuationWithoutLead;
  } else {
    return Utf8Fault::NeverUsed;
  }
  for (size_t k = 1; k < count; ++k) {
    const unsigned char next = at + k < size ? text[at + k] : 0;
    if ((next & 0xC0) != 0x80) return Utf8Fault::CutShort;
    value = value << 6 | (next & 0x3F);
  }
  static const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < Least[count]) return Utf8Fault::Overlong;
  if (value >= 0xD800 && value <= 0xDFFF) return Utf8Fault::Surrogate;
  if (value > 0x10FFFF) return Utf8Fault::AboveMaximum;
  length = count;
  return Utf8Fault::None;
}
