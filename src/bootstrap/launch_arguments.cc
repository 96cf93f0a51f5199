#include "bootstrap/launch_arguments.h"

#include <stdint.h>

#include "format/utf8.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Appends `c` to the argument in `buffer` of `capacity` units when there is room for it
// and the terminator, and counts it either way.
void Emit(char16_t* buffer, size_t capacity, size_t& length, char16_t c) {
  if (length + 1 < capacity) buffer[length] = c;
  ++length;
}

// Whether the `length` units at `argument` are the switch `text` (UTF-8) in UTF-16.
bool IsSwitch(const char16_t* argument, size_t length, const VendorText& text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.text);
  size_t at = 0;
  for (size_t i = 0; i < text.length;) {
    uint32_t value;
    size_t sequence;
    if (DecodeUtf8(bytes, text.length, i, value, sequence) != Utf8Fault::None) return false;
    i += sequence;
    if (value >= 0x10000) {
      value -= 0x10000;
      if (at + 2 > length || argument[at] != 0xD800 + (value >> 10) ||
          argument[at + 1] != 0xDC00 + (value & 0x3FF)) {
        return false;
      }
      at += 2;
    } else {
      if (at >= length || argument[at] != value) return false;
      ++at;
    }
  }
  return at == length;
}

}  // namespace

bool ArgumentSplitter::Next(char16_t* buffer, size_t capacity, size_t& length) {
  while (IsBlank(*at_)) ++at_;
  length = 0;
  if (*at_ == u'\0') return false;
  // Backslashes not yet written, and the quotation marks of the current run of them: 1
  // inside quotes, 0 outside, 2 for a run that closed them and may go on.
  size_t backslashes = 0;
  unsigned quotes = 0;
  for (;; ++at_) {
    const char16_t c = *at_;
    if (c != u'"' && quotes == 2) quotes = 0;
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Before a quotation mark, half the backslashes stand for themselves, and an odd one
    // out makes the mark a literal one; before anything else, all of them.
    const bool beforeQuote = c == u'"';
    for (size_t i = beforeQuote ? backslashes / 2 : backslashes; i != 0; --i) {
      Emit(buffer, capacity, length, u'\\');
    }
    const bool literal = beforeQuote && backslashes % 2 == 1;
    backslashes = 0;
    if (literal) {
      Emit(buffer, capacity, length, u'"');
    } else if (beforeQuote) {
      // Every third mark of a run, counted from outside the quotes, stands for itself.
      if (++quotes == 3) {
        Emit(buffer, capacity, length, u'"');
        quotes = 0;
      }
    } else if (c == u'\0' || (IsBlank(c) && quotes == 0)) {
      break;
    } else {
      Emit(buffer, capacity, length, c);
    }
  }
  buffer[length < capacity ? length : capacity - 1] = u'\0';
  return true;
}

bool ArgumentsHoldSilentSwitch(const char16_t* arguments, const VendorTexts& texts) {
  if (texts.switchCount == 0) return false;
  // A switch has at most VendorSwitchLengthLimit bytes, so as many UTF-16 units at most.
  constexpr size_t Capacity = VendorSwitchLengthLimit + 1;
  ArgumentSplitter splitter(arguments);
  char16_t argument[Capacity];
  size_t length;
  while (splitter.Next(argument, Capacity, length)) {
    if (length >= Capacity) continue;
    for (uint16_t s = 0; s < texts.switchCount; ++s) {
      if (IsSwitch(argument, length, texts.switches[s])) return true;
    }
  }
  return false;
}
