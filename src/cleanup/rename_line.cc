#include "cleanup/rename_line.h"

#include <stdlib.h>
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

int CompareSources(const void* a, const void* b) {
  return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

// Whether the `length` bytes at `source` are one of the sorted sources.
bool IsOneOf(const char* source, size_t length, const char* const* sorted, size_t count) {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const char* candidate = sorted[middle];
    // A zero byte in the line ends no source: it cannot match.
    int order = strncmp(candidate, source, length);
    if (order == 0 && memchr(source, '\0', length) != nullptr) return false;
    if (order == 0 && candidate[length] != '\0') order = 1;
    if (order == 0) return true;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

const char DeletionStart[] = "NUL=";
constexpr size_t DeletionStartLength = 4;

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

void SortRenameSources(const char** sources, size_t count) {
  if (count > 1) qsort(sources, count, sizeof sources[0], CompareSources);
}

size_t RemoveRenameLines(char* buffer, size_t length, const char* const* sortedSources,
                         size_t count, size_t& removed) {
  removed = 0;
  size_t kept = 0;
  for (size_t start = 0; start < length;) {
    // One line: up to and with its LF, or the rest of the contents.
    const char* lf = static_cast<const char*>(memchr(buffer + start, '\n', length - start));
    const size_t end = lf != nullptr ? static_cast<size_t>(lf - buffer) + 1 : length;
    const size_t lineLength = end - start;
    const char* line = buffer + start;
    const bool ours = lineLength >= DeletionStartLength + 2 && line[lineLength - 1] == '\n' &&
                      line[lineLength - 2] == '\r' &&
                      memcmp(line, DeletionStart, DeletionStartLength) == 0 &&
                      IsOneOf(line + DeletionStartLength, lineLength - DeletionStartLength - 2,
                              sortedSources, count);
    if (ours) {
      ++removed;
    } else {
      memmove(buffer + kept, line, lineLength);
      kept += lineLength;
    }
    start = end;
  }
  return kept;
}
