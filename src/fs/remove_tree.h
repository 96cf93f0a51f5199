// The directory walker and the recursive removal built on it.
//
// Every path these compose lives in a 260-byte buffer on the stack; none is ever cut
// short, because a shortened path names another file, and a subdirectory path cut
// before its trailing backslash would make the walk list the parent again. Where a
// composed path would not fit, the entry it names is treated as one that cannot be
// removed. Nothing here allocates from the heap.
//
// A directory junction or symbolic link met inside a tree is removed as a link and
// never walked into, so whatever it points to stays whole.
#ifndef STAGELIFT_FS_REMOVE_TREE_H_
#define STAGELIFT_FS_REMOVE_TREE_H_

#include <stdint.h>

#include "fs/compose.h"

// Bits of DirEntry::flags; each has the value of the file attribute it stands for.
constexpr uint32_t DirEntryReadOnly = 0x01;
constexpr uint32_t DirEntryHidden = 0x02;
constexpr uint32_t DirEntryDirectory = 0x10;
constexpr uint32_t DirEntryReparsePoint = 0x400;

// One entry of a listing, as the walker hands it to its visiting function.
struct DirEntry {
  // The low 32 bits of the entry's length in bytes; the high part is dropped.
  uint32_t size;
  // DirEntryReadOnly, DirEntryHidden, DirEntryDirectory and DirEntryReparsePoint as the
  // entry's attributes have them; every other attribute bit is dropped.
  uint32_t flags;
  // The entry's own name without its directory, terminated; the rest is zero bytes.
  char name[PathBufferSize];
};

// Called once per entry; zero goes on with the walk, any other value stops it. The
// entry belongs to the walker and is valid only during the call.
using WalkCallback = int (*)(const DirEntry* entry, void* userData);

// Lists the directory of `path` (everything up to its last backslash, never less than
// its root; a path without a backslash is used whole) entries matching `pattern`, and
// calls `visit` for each in the order the system lists them, "." and ".." included
// when the pattern matches them. Hidden entries are passed by unless `includeHidden`
// is nonzero. Does not descend into subdirectories.
//
// True exactly when `visit` stopped the walk. False when it ran to its end, and also
// when the search could not start (a missing directory, nothing matching, access
// denied, or a search string of more than 259 characters, for which no search is
// made); `visit` is then never called. One search handle serves the whole walk and is
// closed before the call returns, whichever way it ends.
bool WalkDirectory(const char* path, const char* pattern, WalkCallback visit, void* userData,
                   int includeHidden);

// RemoveTreeContext::flags bit: reset each file's attributes to normal before deleting
// it, so that read-only files go too. The other bits are passed on unchanged.
constexpr uint32_t RemoveTreeResetAttributes = 1;

// The user data of RemoveTreeVisit: the directory being emptied and the options.
struct RemoveTreeContext {
  // Always ends in a backslash.
  const char* dirPath;
  uint32_t flags;
};

// Empties the directory `path` depth-first and removes it; reports nothing. A path
// that already ends in a backslash gets a second one, which addresses the same
// directory. A file that cannot be deleted is left in place and the removal goes on; a
// subdirectory that cannot be removed stops the removal of its parent, so the entries
// of the parent not yet listed stay, and so on up to `path`, which then stays too.
// Files deleted stay deleted. When `path` itself is a junction or symbolic link, only
// the link is removed. A missing `path` is left alone, and so are the empty path and a
// bare drive such as "C:", which a backslash would turn into the root of a drive.
void RemoveTree(const char* path, uint32_t flags);

// The WalkCallback of RemoveTree; `context` points to a RemoveTreeContext. For a
// directory other than "." and "..": empties it through a walk of its own and removes
// it; 0 when it is gone, 1 when it stays (which stops the walk of its parent). A
// directory link is removed as a link without being walked: 0 when it is gone, 1 when
// it stays. For a file: resets its attributes when the context's flags ask for it
// (never a link's, which could reach what the link points to) and deletes it; always
// 0, whether or not it went. An entry whose path would exceed 259 characters is not
// touched, and counts as a directory that stays or a file left in place.
int RemoveTreeVisit(const DirEntry* entry, void* context);

#endif  // STAGELIFT_FS_REMOVE_TREE_H_
