// Letter case in stored names, as Windows file names ignore it: the one table that the
// packer's checks for names that are one file name, extract's and the launcher's match of
// a NAME given by the vendor, and verify share. Portable; allocates nothing.
#ifndef STAGELIFT_FORMAT_NAME_CASE_H_
#define STAGELIFT_FORMAT_NAME_CASE_H_

#include <stddef.h>
#include <stdint.h>

// `value` with an upper-case letter of ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic
// (U+0400 to U+052F), Armenian and fullwidth Latin replaced by its lower-case form, one
// code point for one, so that two names Windows takes for the same file name (it compares
// them through a simple upper-case table) fold to the same text; any other code point as
// it is.
uint32_t LowerNameCase(uint32_t value);

// Whether the `aLength` bytes at `a` and the `bLength` bytes at `b` are the same name with
// letter case ignored as LowerNameCase ignores it: well-formed UTF-8 compared code point by
// code point after folding, any byte that is not part of well-formed UTF-8 compared as it
// is. Nothing outside the two ranges is read.
bool NamesEqualIgnoringCase(const char* a, size_t aLength, const char* b, size_t bLength);

#endif  // STAGELIFT_FORMAT_NAME_CASE_H_
