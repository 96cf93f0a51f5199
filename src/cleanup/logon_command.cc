#include "cleanup/logon_command.h"

namespace {

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A character that may stand anywhere in a path that the command quotes; ':' is checked
// on its own, as it may stand only after the drive letter.
bool IsTakenCharacter(char16_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  switch (c) {
    case u'"':
    case u'%':
    case u'*':
    case u'?':
    case u'<':
    case u'>':
    case u'|':
    case u'/':
    case u':':
      return false;
    default:
      return true;
  }
}

// The length of `path` without its closing backslash, when it is "X:\" and one or more
// components that the command can quote as they are; 0 when it is refused.
size_t CheckedPathLength(const char16_t* path) {
  size_t length = Length(path);
  if (length > 0 && path[length - 1] == u'\\') --length;
  if (length < 4 || !IsDriveLetter(path[0]) || path[1] != u':' || path[2] != u'\\') return 0;
  size_t componentStart = 3;
  for (size_t i = 3; i <= length; ++i) {
    if (i == length || path[i] == u'\\') {
      if (i == componentStart) return 0;
      if (path[i - 1] == u'.' || path[i - 1] == u' ') return 0;
      componentStart = i + 1;
      continue;
    }
    if (!IsTakenCharacter(path[i])) return 0;
  }
  return length;
}

// Appends `count` units of `text` at `at` in `buffer` of LogonCommandBufferSize units,
// always leaving room for the terminator. False when they do not fit.
bool Put(char16_t* buffer, size_t& at, const char16_t* text, size_t count) {
  if (count > LogonCommandMaxLength - at) return false;
  for (size_t i = 0; i < count; ++i) buffer[at + i] = text[i];
  at += count;
  return true;
}

bool Put(char16_t* buffer, size_t& at, const char16_t* text) {
  return Put(buffer, at, text, Length(text));
}

}  // namespace

bool BuildLogonRemovalCommand(const char16_t* systemDirectory, const char16_t* directory,
                              char16_t* command) {
  command[0] = u'\0';
  const size_t systemLength = CheckedPathLength(systemDirectory);
  const size_t directoryLength = CheckedPathLength(directory);
  if (systemLength == 0 || directoryLength == 0) return false;
  size_t at = 0;
  if (!Put(command, at, u"\"") || !Put(command, at, systemDirectory, systemLength) ||
      !Put(command, at, u"\\cmd.exe\" /d /v:off /c rd /s /q \"") ||
      !Put(command, at, directory, directoryLength) || !Put(command, at, u"\"")) {
    command[0] = u'\0';
    return false;
  }
  command[at] = u'\0';
  return true;
}

bool GetLogonValueName(const char16_t* directory, char16_t* name, size_t capacity) {
  if (capacity != 0) name[0] = u'\0';
  const size_t length = CheckedPathLength(directory);
  if (length == 0 || length >= capacity) return false;
  for (size_t i = 0; i < length; ++i) name[i] = directory[i];
  name[length] = u'\0';
  return true;
}
