#include "format/name_case.h"

#include "format/utf8.h"

namespace {

// A run of upper-case letters whose lower-case forms are `offset` away: every code point
// from `first` to `last` when `step` is 1, every other one when it is 2.
struct CaseRun {
  uint16_t first;
  uint16_t last;
  uint16_t step;
  int16_t offset;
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

// The code point at `at` of `size` bytes, folded, in `value`, and its length in
// `length`; a byte that starts no well-formed sequence stands for itself, marked above the
// code points so that it never equals one.
void NextFolded(const unsigned char* text, size_t size, size_t at, uint32_t& value,
                size_t& length) {
  if (DecodeUtf8(text, size, at, value, length) == Utf8Fault::None) {
    value = LowerNameCase(value);
    return;
  }
  value = 0x110000u + text[at];
  length = 1;
}

}  // namespace

uint32_t LowerNameCase(uint32_t value) {
  for (const CaseRun& run : CaseRuns) {
    if (value < run.first) return value;
    if (value <= run.last && (value - run.first) % run.step == 0) {
      return static_cast<uint32_t>(static_cast<int32_t>(value) + run.offset);
    }
  }
  return value;
}

bool NamesEqualIgnoringCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  const unsigned char* left = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0, j = 0;
  while (i < aLength && j < bLength) {
    uint32_t x, y;
    size_t xLength, yLength;
    NextFolded(left, aLength, i, x, xLength);
    NextFolded(right, bLength, j, y, yLength);
    if (x != y) return false;
    i += xLength;
    j += yLength;
  }
  return i == aLength && j == bLength;
}
