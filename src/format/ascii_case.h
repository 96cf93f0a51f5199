// ASCII letter case, ignored where the system's own names ignore it (device names,
// extensions, language tags, the vendor's program name): one comparison for the portable
// code. Portable; allocates nothing.
#ifndef STAGELIFT_FORMAT_ASCII_CASE_H_
#define STAGELIFT_FORMAT_ASCII_CASE_H_

#include <stddef.h>

// Whether the `aLength` bytes at `a` and the `bLength` bytes at `b` are the same with the
// ASCII letters A-Z taken as a-z; every other byte compared as it is.
bool AsciiCaseEquals(const char* a, size_t aLength, const char* b, size_t bLength);

#endif  // STAGELIFT_FORMAT_ASCII_CASE_H_
