#include "fs/remove_tree.h"

#include <string.h>
#include <windows.h>

#include "fs/path.h"
#include "fs/scoped_handle.h"

static_assert(DirEntryReadOnly == FILE_ATTRIBUTE_READONLY, "flag mirrors its attribute");
static_assert(DirEntryHidden == FILE_ATTRIBUTE_HIDDEN, "flag mirrors its attribute");
static_assert(DirEntryDirectory == FILE_ATTRIBUTE_DIRECTORY, "flag mirrors its attribute");
static_assert(DirEntryReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT, "flag mirrors its attribute");
static_assert(sizeof(WIN32_FIND_DATAA::cFileName) == sizeof(DirEntry::name),
              "a listed name always fits the entry");

namespace {

constexpr uint32_t KeptAttributes =
    DirEntryReadOnly | DirEntryHidden | DirEntryDirectory | DirEntryReparsePoint;

// Fills `entry` from one listed entry. False when the listed name carries no
// terminator within its field, which the system never delivers; such an entry could
// only be passed on cut short, so it is not passed on at all.
bool FillEntry(const WIN32_FIND_DATAA& found, DirEntry& entry) {
  if (memchr(found.cFileName, '\0', sizeof found.cFileName) == nullptr) return false;
  strncpy(entry.name, found.cFileName, sizeof entry.name);
  entry.size = found.nFileSizeLow;
  entry.flags = found.dwFileAttributes & KeptAttributes;
  return true;
}

bool IsDotOrDotDot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

}  // namespace

bool WalkDirectory(const char* path, const char* pattern, WalkCallback visit, void* userData,
                   int includeHidden) {
  char search[PathBufferSize];
  if (!ComposeText(search, sizeof search, path)) return false;
  TruncateToDirectory(search);
  size_t directoryLength = strlen(search);
  if (!ComposeText(search + directoryLength, sizeof search - directoryLength, pattern)) {
    return false;
  }

  WIN32_FIND_DATAA found;
  ScopedFind find(FindFirstFileA(search, &found));
  if (!find.IsValid()) return false;
  DirEntry entry;
  do {
    if (!FillEntry(found, entry)) continue;
    if (includeHidden == 0 && (entry.flags & DirEntryHidden) != 0) continue;
    if (visit(&entry, userData) != 0) return true;
  } while (FindNextFileA(find.get(), &found));
  return false;
}

void RemoveTree(const char* path, uint32_t flags) {
  // The empty path and a bare drive ("C:", that drive's current directory) would, with a
  // backslash after them, name the root of a drive instead.
  size_t pathLength = strlen(path);
  if (pathLength < 3 && GetPathRootLength(path) == pathLength) return;

  // A junction or symbolic link in the place of the directory (a shared temporary folder
  // lets anyone plant one) is removed as a link; walking it would empty its target. The
  // link is asked about under its own name: with a trailing backslash the system answers
  // for the target.
  char linkPath[PathBufferSize];
  if (ComposeText(linkPath, sizeof linkPath, path)) {
    size_t length = pathLength;
    size_t root = GetPathRootLength(linkPath);
    while (length > root && linkPath[length - 1] == '\\') linkPath[--length] = '\0';
    DWORD attributes = GetFileAttributesA(linkPath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      RemoveDirectoryA(linkPath);
      return;
    }
  }

  // The backslash goes on without a look at the last character: a path that ends in
  // one gets a doubled separator, which names the same directory.
  char dirPath[PathBufferSize] = {};
  if (ComposeText(dirPath, sizeof dirPath, path, "\\")) {
    RemoveTreeContext context = {dirPath, flags};
    WalkDirectory(dirPath, "*", RemoveTreeVisit, &context, 1);
  }
  RemoveDirectoryA(path);
}

int RemoveTreeVisit(const DirEntry* entry, void* context) {
  const RemoveTreeContext& parent = *static_cast<const RemoveTreeContext*>(context);
  char path[PathBufferSize] = {};
  bool isDirectory = (entry->flags & DirEntryDirectory) != 0;
  if (isDirectory && IsDotOrDotDot(entry->name)) return 0;

  if ((entry->flags & DirEntryReparsePoint) != 0) {
    if (!ComposeText(path, sizeof path, parent.dirPath, entry->name)) {
      return isDirectory ? 1 : 0;
    }
    if (isDirectory) return RemoveDirectoryA(path) ? 0 : 1;
    DeleteFileA(path);
    return 0;
  }

  if (isDirectory) {
    if (!ComposeText(path, sizeof path, parent.dirPath, entry->name, "\\")) return 1;
    RemoveTreeContext child = {path, parent.flags};
    WalkDirectory(path, "*", RemoveTreeVisit, &child, 1);
    return RemoveDirectoryA(path) ? 0 : 1;
  }

  if (!ComposeText(path, sizeof path, parent.dirPath, entry->name)) return 0;
  if ((parent.flags & RemoveTreeResetAttributes) != 0) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  }
  DeleteFileA(path);
  return 0;
}
