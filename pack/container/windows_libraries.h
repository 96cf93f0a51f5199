// Windows' own libraries: the ones a program may import without storing them, because
// every Windows that the launcher supports (Windows 10 from version 1903, and Windows 11,
// every edition, 32-bit and 64-bit) has them in its system folder or resolves them
// itself. Portable: a table and a comparison, no platform call.
#ifndef STAGELIFT_PACK_WINDOWS_LIBRARIES_H_
#define STAGELIFT_PACK_WINDOWS_LIBRARIES_H_

#include <string>

// `name`, a library name as an import table gives it, as the loader compares it: with
// ".dll" added when it has no extension (a trailing dot means none and goes), letter case
// folded as FoldNameCase (io/text_encoding.h) folds it. Two names the loader takes for
// the same file give the same key, and an import of a stored file gives its stored name
// folded so.
std::string LibraryKey(const std::string& name);

// Whether `name` (any letter case, with or without ".dll") is on the table of Windows'
// own libraries (windows_libraries.cc says what it is made from) or names an API set
// ("api-ms-win-..." or "ext-ms-win-..."). The C and C++ runtimes that Windows does not
// ship (libgcc_s_*, libstdc++-*, libwinpthread-*, vcruntime140*, msvcp140*, msvcr100
// and the other versioned ones, ...) never are.
bool IsWindowsLibrary(const std::string& name);

// The same for `key`, a name's LibraryKey: a lookup in a set made once.
bool IsWindowsLibraryKey(const std::string& key);

#endif  // STAGELIFT_PACK_WINDOWS_LIBRARIES_H_
