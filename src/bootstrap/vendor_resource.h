// The launcher's side of the vendor texts (vendor_texts.h): the resource read from its
// own image, and the texts and names put into the forms the Win32 calls take.
#ifndef STAGELIFT_BOOTSTRAP_VENDOR_RESOURCE_H_
#define STAGELIFT_BOOTSTRAP_VENDOR_RESOURCE_H_

#include <stddef.h>

#include "format/vendor_texts.h"

// Reads the vendor texts resource of the running executable into `texts`, which then
// points into the loaded image. Only a lone neutral copy is read (IsVendorTextsItemUsable):
// a missing resource, one in any other language, one that cannot be loaded and one that
// breaks any rule of ReadVendorTexts all leave `texts` with nothing given, so the
// launcher's own texts and names apply.
void LoadVendorTexts(VendorTexts& texts);

// The tag of the user's UI language ("de-DE"), from GetUserDefaultUILanguage, into
// `buffer` of `capacity` bytes. False, with "" in `buffer`, when it cannot be had.
bool UserLanguageTag(char* buffer, size_t capacity);

// Converts the UTF-8 `text` into UTF-16 in `buffer` of `capacity` units, terminated.
// False when it is not well-formed or does not fit; `buffer` then holds "".
bool Utf8ToWide(const char* text, wchar_t* buffer, size_t capacity);

// The work directory name `name` (UTF-8) in the ANSI code page, into `buffer` of
// `capacity` bytes, terminated: as it stands where that code page is UTF-8, else
// converted without best-fit replacements. False, with "" in `buffer`, when a character
// has no form in that code page, or the converted form holds a byte that the path
// helpers would take for a separator ('\\' or '/', a trail byte of some double-byte code
// pages): the launcher's own name is used then.
bool WorkDirectoryNameToAnsi(const char* name, char* buffer, size_t capacity);

#endif  // STAGELIFT_BOOTSTRAP_VENDOR_RESOURCE_H_
