#include "cleanup/rename_line.h"

#include <string.h>

#include "fs/compose.h"

namespace {

// The new length of `length` bytes of contents after the edit; false when it does not
// fit in a size_t.
bool EditedLength(size_t length, size_t lineLength, bool found, size_t& editedLength) {
  size_t added = lineLength + (found ? 0 : RenameSectionHeaderLength);
  if (added < lineLength || added > static_cast<size_t>(-1) - length) return false;
  editedLength = length + added;
  return true;
}

}  // namespace

bool BuildRenameLine(char* line, size_t capacity, const char* source, const char* target,
                     size_t& lineLength) {
  if (!ComposeText(line, capacity, target != nullptr ? target : "NUL", "=", source, "\r\n")) {
    return false;
  }
  lineLength = strlen(line);
  return true;
}

bool FindRenameSection(const char* contents, size_t length, size_t& insertAt) {
  // The header holds no zero byte, so a match lies wholly before the first zero byte.
  for (size_t at = 0; at < length && contents[at] != '\0'; ++at) {
    if (length - at >= RenameSectionHeaderLength &&
        memcmp(contents + at, RenameSectionHeader, RenameSectionHeaderLength) == 0) {
      insertAt = at + RenameSectionHeaderLength;
      return true;
    }
  }
  return false;
}

bool InsertRenameLine(char* buffer, size_t capacity, size_t length, const char* line,
                      size_t lineLength, size_t& finalLength) {
  size_t insertAt = 0;
  const bool found = FindRenameSection(buffer, length, insertAt);
  size_t editedLength = 0;
  if (!EditedLength(length, lineLength, found, editedLength) || editedLength > capacity) {
    return false;
  }
  if (found) {
    memmove(buffer + insertAt + lineLength, buffer + insertAt, length - insertAt);
    memcpy(buffer + insertAt, line, lineLength);
  } else {
    memcpy(buffer + length, RenameSectionHeader, RenameSectionHeaderLength);
    memcpy(buffer + length + RenameSectionHeaderLength, line, lineLength);
  }
  finalLength = editedLength;
  return true;
}

bool AddRenameLine(const char* contents, size_t contentsLength, const char* line, size_t lineLength,
                   char* result, size_t capacity, size_t& resultLength) {
  // Checked before the copy, so that a refusal leaves `result` untouched; the edit
  // itself is the one the mapping of the file gets.
  size_t insertAt = 0;
  const bool found = FindRenameSection(contents, contentsLength, insertAt);
  size_t editedLength = 0;
  if (!EditedLength(contentsLength, lineLength, found, editedLength) || editedLength > capacity) {
    return false;
  }
  if (contentsLength != 0) memcpy(result, contents, contentsLength);
  return InsertRenameLine(result, capacity, contentsLength, line, lineLength, resultLength);
}
