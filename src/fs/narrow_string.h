// NarrowString: an owned, growable, terminated string of narrow (ANSI code page)
// characters on the runtime heap. The launcher is built without exceptions, so
// every operation that may need memory reports failure as false instead of
// throwing, and leaves the string as it was.
#ifndef STAGELIFT_FS_NARROW_STRING_H_
#define STAGELIFT_FS_NARROW_STRING_H_

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

class NarrowString {
 public:
  NarrowString() = default;
  ~NarrowString() { free(text_); }

  NarrowString(const NarrowString&) = delete;
  NarrowString& operator=(const NarrowString&) = delete;

  NarrowString(NarrowString&& other) noexcept : text_(other.text_), length_(other.length_) {
    other.text_ = nullptr;
    other.length_ = 0;
  }
  NarrowString& operator=(NarrowString&& other) noexcept {
    if (this != &other) {
      free(text_);
      text_ = other.text_;
      length_ = other.length_;
      other.text_ = nullptr;
      other.length_ = 0;
    }
    return *this;
  }

  // Replaces the contents with a copy of `text`. False when memory is short.
  bool Assign(const char* text) {
    NarrowString copy;
    if (!copy.Append(text)) return false;
    *this = static_cast<NarrowString&&>(copy);
    return true;
  }

  // Appends a copy of `text`. False when memory is short; the string is unchanged.
  bool Append(const char* text) { return Append(text, strlen(text)); }

  bool Append(const char* text, size_t count) {
    if (count == 0) return true;
    if (count > static_cast<size_t>(-1) - length_ - 1) return false;
    char* grown = static_cast<char*>(realloc(text_, length_ + count + 1));
    if (grown == nullptr) return false;
    memcpy(grown + length_, text, count);
    length_ += count;
    grown[length_] = '\0';
    text_ = grown;
    return true;
  }

  // Empties the string and releases its storage.
  void Clear() {
    free(text_);
    text_ = nullptr;
    length_ = 0;
  }

  bool empty() const { return length_ == 0; }
  size_t size() const { return length_; }
  // Always a terminated string; "" while empty.
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_ = nullptr;
  size_t length_ = 0;
};

#endif  // STAGELIFT_FS_NARROW_STRING_H_
