// The packer's rule for language tags, apart from the reader's code, so that the launcher,
// which reads with VendorLanguageTagIsValid alone, never links it.
#include <string.h>

#include "format/vendor_texts.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlphanumeric(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The subtags of a language tag, one at a time from the front.
class SubtagReader {
 public:
  SubtagReader(const char* text, size_t length) : at_(text), end_(text + length) {}

  // Takes the next subtag when `accept` says yes to it; false (nothing taken) else, or
  // at the end.
  template <typename Accept>
  bool Take(Accept accept) {
    if (at_ == end_) return false;
    const char* dash = static_cast<const char*>(memchr(at_, '-', static_cast<size_t>(end_ - at_)));
    const char* stop = dash != nullptr ? dash : end_;
    if (!accept(at_, static_cast<size_t>(stop - at_))) return false;
    at_ = dash != nullptr ? dash + 1 : end_;
    ended_ = dash == nullptr;
    return true;
  }

  // Whether every subtag was taken (and the tag did not end in '-').
  bool Done() const { return at_ == end_ && ended_; }

 private:
  const char* at_;
  const char* end_;
  bool ended_ = false;
};

bool AllOf(const char* subtag, size_t length, bool (*test)(char)) {
  for (size_t i = 0; i < length; ++i) {
    if (!test(subtag[i])) return false;
  }
  return true;
}

bool Letters(const char* s, size_t n, size_t low, size_t high) {
  return n >= low && n <= high && AllOf(s, n, IsAsciiLetter);
}

bool Alphanumerics(const char* s, size_t n, size_t low, size_t high) {
  return n >= low && n <= high && AllOf(s, n, IsAsciiAlphanumeric);
}

}  // namespace

bool VendorLanguageTagIsWellFormed(const char* text, size_t length) {
  if (!VendorLanguageTagIsValid(text, length)) return false;
  SubtagReader tag(text, length);
  if (!tag.Take([](const char* s, size_t n) { return Letters(s, n, 2, 3); })) return false;
  for (int i = 0; i < 3; ++i) {
    if (!tag.Take([](const char* s, size_t n) { return Letters(s, n, 3, 3); })) break;
  }
  tag.Take([](const char* s, size_t n) { return Letters(s, n, 4, 4); });
  tag.Take([](const char* s, size_t n) {
    return Letters(s, n, 2, 2) || (n == 3 && AllOf(s, n, IsAsciiDigit));
  });
  while (tag.Take([](const char* s, size_t n) {
    return Alphanumerics(s, n, 5, 8) || (n == 4 && IsAsciiDigit(s[0]) && Alphanumerics(s, n, 4, 4));
  })) {
  }
  auto singleton = [](char wanted) {
    return [wanted](const char* s, size_t n) {
      return n == 1 && IsAsciiAlphanumeric(s[0]) &&
             (wanted == 0 ? AsciiLower(s[0]) != 'x' : AsciiLower(s[0]) == wanted);
    };
  };
  while (tag.Take(singleton(0))) {
    if (!tag.Take([](const char* s, size_t n) { return Alphanumerics(s, n, 2, 8); })) return false;
    while (tag.Take([](const char* s, size_t n) { return Alphanumerics(s, n, 2, 8); })) {
    }
  }
  if (tag.Take(singleton('x'))) {
    if (!tag.Take([](const char* s, size_t n) { return Alphanumerics(s, n, 1, 8); })) return false;
    while (tag.Take([](const char* s, size_t n) { return Alphanumerics(s, n, 1, 8); })) {
    }
  }
  return tag.Done();
}
