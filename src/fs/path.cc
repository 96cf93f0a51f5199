/*
 * Measures a path's root and uses that length as the floor when cutting the path back to its
 * directory.
 */
#include "fs/path.h"

#include <string.h>

size_t GetPathRootLength(const char* path) {
  size_t length = strlen(path);
  if (length < 2) return 0;
  // With length 2, path[2] is the terminator, so "C:" gives 2.
  if (path[1] == ':') return path[2] == '\\' ? 3 : 2;
  if (path[0] == '\\' && path[1] == '\\') {
    const char* serverEnd = strchr(path + 2, '\\');
    if (serverEnd == nullptr) return length;
    const char* shareEnd = strchr(serverEnd + 1, '\\');
    if (shareEnd == nullptr) return length;
    return static_cast<size_t>(shareEnd - path) + 1;
  }
  return 0;
}

void TruncateToDirectory(char* path) {
  char* lastSeparator = strrchr(path, '\\');
  if (lastSeparator == nullptr) return;
  size_t root = GetPathRootLength(path);
  // For "C:\file" position is 2 and root is 3, so the cut at 3 keeps "C:\".
  size_t position = static_cast<size_t>(lastSeparator - path);
  // The root never extends past the terminator, so cutting at it only shortens.
  path[position < root ? root : position + 1] = '\0';
}
