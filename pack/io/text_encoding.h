// UTF-8 and UTF-16 text, as the packer's command line gives it and as resources store
// it. Portable; no platform conversion calls.
#ifndef STAGELIFT_PACK_TEXT_ENCODING_H_
#define STAGELIFT_PACK_TEXT_ENCODING_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "format/utf8.h"

// DecodeUtf8 (format/utf8.h) at byte `at` of `text` (at < text.size()).
Utf8Fault DecodeUtf8At(const std::string& text, size_t at, uint32_t& value, size_t& length);

// The first fault in `text`, with `offset` the index of the first byte of the faulty
// sequence; None when `text` is UTF-8 throughout (`offset` is then untouched).
Utf8Fault FindUtf8Fault(const std::string& text, size_t& offset);

// Decodes UTF-8 into UTF-16. False when `text` is not well-formed UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate, a value past U+10FFFF);
// `wide` then holds nothing of use.
bool Utf8ToUtf16(const std::string& text, std::u16string& wide);

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& wide);

// ASCII text widened code unit by code unit.
std::u16string AsciiToUtf16(const std::string& text);

// `name` with every upper-case letter of ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic (U+0400 to U+052F), Armenian and fullwidth Latin replaced by its lower-case
// form, one code point for one, so that two names Windows takes for the same file name
// (it compares them through a simple upper-case table) fold to the same text. Bytes that
// are not well-formed UTF-8 are kept as they are.
std::string FoldNameCase(const std::string& name);

// `text` as it may be printed to a terminal: every byte of a control character (C0,
// U+0000 to U+001F; DEL; C1, U+0080 to U+009F, which some terminals obey even in UTF-8)
// or of a bidirectional control (IsBidiControl, which would make the text read as
// another), and every byte that is not part of well-formed UTF-8, written as \xNN in
// lower-case hex ("\x1b"); a backslash as two ("\\"), so that the printed form reads
// back as one text only; everything else as it is. Every name, version string or other
// text that came from a file goes through it before it is printed, so a hostile
// launcher cannot retitle, clear or recolour the user's terminal.
std::string PrintableText(const std::string& text);

// PrintableText(text) in double quotes, as messages show a name.
std::string Quoted(const std::string& text);

// The `size` bytes at `bytes` as lower-case hexadecimal digits, two a byte.
std::string HexDigits(const void* bytes, size_t size);

#endif  // STAGELIFT_PACK_TEXT_ENCODING_H_
