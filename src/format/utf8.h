// The one UTF-8 decoder: of the packer's text (stored names, version strings, the
// vendor's texts) and of the launcher's reader of the vendor texts resource. Portable,
// and it allocates nothing, so the launcher can use it.
#ifndef STAGELIFT_FORMAT_UTF8_H_
#define STAGELIFT_FORMAT_UTF8_H_

#include <stddef.h>
#include <stdint.h>

// What keeps a sequence of bytes from being UTF-8 (RFC 3629: the shortest form of a code
// point up to U+10FFFF that is not a surrogate).
enum class Utf8Fault {
  None,
  Overlong,                 // a longer form than the code point needs (C0, C1, E0 80, ...)
  AboveMaximum,             // a code point above U+10FFFF
  ContinuationWithoutLead,  // 0x80 to 0xBF where a sequence should start
  NeverUsed,                // 0xF8 to 0xFF
  CutShort,                 // fewer continuation bytes than the lead byte announces
  Surrogate,                // U+D800 to U+DFFF
};

// Decodes the sequence that starts at byte `at` of the `size` bytes at `text`
// (at < size): None, with the code point in `value` and the sequence's length in
// `length`; otherwise what is wrong with it, and `length` is untouched. Nothing at or
// after `text + size` is read.
Utf8Fault DecodeUtf8(const unsigned char* text, size_t size, size_t at, uint32_t& value,
                     size_t& length);

// Whether `value` is one of the bidirectional embedding, override and isolate controls,
// U+202A to U+202E and U+2066 to U+2069: invisible, they reorder the text around them,
// so a name holding one reads as another.
inline bool IsBidiControl(uint32_t value) {
  return (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

#endif  // STAGELIFT_FORMAT_UTF8_H_
