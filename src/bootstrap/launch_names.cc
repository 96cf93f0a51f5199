#include "bootstrap/launch_names.h"

#include <string.h>

#include "fs/compose.h"

bool FormatWorkDirectoryPath(const char* tempPath, uint32_t tickCount, char* buffer,
                             const char* name) {
  size_t length = strlen(tempPath);
  if (length == 0 || tempPath[length - 1] != '\\') {
    buffer[0] = '\0';
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  char tick[10];
  for (int i = 0; i < 8; ++i) tick[i] = digits[(tickCount >> (28 - 4 * i)) & 0xF];
  tick[8] = '\\';
  tick[9] = '\0';
  return ComposeText(buffer, PathBufferSize, tempPath, name, tick);
}

namespace {

size_t WideLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

const char16_t* FindArgumentTail(const char16_t* commandLine) {
  const char16_t* at = commandLine;
  if (*at == u'"') {
    ++at;
    while (*at != u'\0' && *at != u'"') ++at;
    if (*at == u'"') ++at;
  } else {
    while (*at != u'\0' && !IsBlank(*at)) ++at;
  }
  while (IsBlank(*at)) ++at;
  return at;
}

bool ComposeProgramCommandLine(const char16_t* programPath, const char16_t* launcherPath,
                               const char16_t* arguments, char16_t* buffer, size_t capacity,
                               size_t& parametersStart) {
  parametersStart = 0;
  const bool withArguments = arguments != nullptr && arguments[0] != u'\0';
  // The parameters start with the fourth part.
  const char16_t* parts[] = {u"\"",
                             programPath,
                             u"\" ",
                             u"--path=\"",
                             launcherPath,
                             u"\"",
                             withArguments ? u" " : u"",
                             withArguments ? arguments : u""};
  size_t length = 0;
  size_t start = 0;
  for (size_t p = 0; p < sizeof parts / sizeof parts[0]; ++p) {
    if (p == 3) start = length;
    const char16_t* part = parts[p];
    const size_t n = WideLength(part);
    if (n >= capacity - length) {
      if (capacity != 0) buffer[0] = u'\0';
      return false;
    }
    for (size_t i = 0; i < n; ++i) buffer[length + i] = part[i];
    length += n;
  }
  buffer[length] = u'\0';
  parametersStart = start;
  return true;
}
