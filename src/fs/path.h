// Path helpers on narrow, terminated paths. The backslash is the only separator they
// know; a forward slash is an ordinary character. They touch no platform interface.
#ifndef STAGELIFT_FS_PATH_H_
#define STAGELIFT_FS_PATH_H_

#include <stddef.h>

// The number of characters in the root of `path`: 3 for "C:\...", 2 for "C:" and
// "C:dir" (the character before the colon is not examined), the server and share with
// the backslash after the share for "\\srv\share\..." (the whole path when that
// backslash or the one after the server is missing), and 0 for everything else:
// relative paths, paths that begin with a single backslash, paths of one character.
size_t GetPathRootLength(const char* path);

// Cuts `path` in place back to its directory, keeping the last backslash, but never
// shorter than its root: "C:\dir\file.txt" becomes "C:\dir\", "\\srv\share" stays
// whole. A path without a backslash, and a path that is only a root, stay unchanged.
// The path only ever gets shorter.
void TruncateToDirectory(char* path);

#endif  // STAGELIFT_FS_PATH_H_
