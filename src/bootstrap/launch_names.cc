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
  // Takes the highest four bits first and keeps leading zeros, so 0x2F becomes "0000002f".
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

namespace {

// One piece of a command line: `length` units at `text`, or the whole terminated text
// when `length` is WholeText.
constexpr size_t WholeText = static_cast<size_t>(-1);
struct LinePart {
  const char16_t* text;
  size_t length = WholeText;
};

// Writes the `count` parts one after another into `buffer` of `capacity` units,
// terminated; `parametersStart` is where part `parametersPart` begins. False, with
// `buffer` "" (when `capacity` is not 0) and `parametersStart` 0, when they do not fit.
bool ComposeParts(const LinePart* parts, size_t count, size_t parametersPart, char16_t* buffer,
                  size_t capacity, size_t& parametersStart) {
  parametersStart = 0;
  size_t length = 0;
  size_t start = 0;
  for (size_t p = 0; p < count; ++p) {
    if (p == parametersPart) start = length;
    const char16_t* part = parts[p].text;
    const size_t n = parts[p].length == WholeText ? WideLength(part) : parts[p].length;
    if (n >= capacity - length) {
      if (capacity != 0) buffer[0] = u'\0';
      return false;
    }
    for (size_t i = 0; i < n; ++i) buffer[length + i] = part[i];
    length += n;
  }
  if (capacity == 0) return false;
  buffer[length] = u'\0';
  parametersStart = start;
  return true;
}

}  // namespace

bool ComposeProgramCommandLine(const char16_t* programPath, const char16_t* launcherPath,
                               const char16_t* arguments, char16_t* buffer, size_t capacity,
                               size_t& parametersStart) {
  const bool withArguments = arguments != nullptr && arguments[0] != u'\0';
  // The parameters start with the fourth part.
  const LinePart parts[] = {{u"\""},
                            {programPath},
                            {u"\" "},
                            {u"--path=\""},
                            {launcherPath},
                            {u"\""},
                            {withArguments ? u" " : u""},
                            {withArguments ? arguments : u""}};
  return ComposeParts(parts, sizeof parts / sizeof parts[0], 3, buffer, capacity, parametersStart);
}

bool ComposeMsiCommandLine(const char16_t* msiexecPath, const char16_t* packagePath,
                           const char16_t* launcherPath, const char16_t* arguments,
                           char16_t* buffer, size_t capacity, size_t& parametersStart) {
  const bool withArguments = arguments != nullptr && arguments[0] != u'\0';
  // The launcher's folder, without the backslash before its file name.
  const size_t length = WideLength(launcherPath);
  size_t cut = length;
  while (cut != 0 && launcherPath[cut - 1] != u'\\') --cut;
  const size_t folderLength = cut != 0 ? cut - 1 : 0;
  const LinePart parts[] = {{u"\""},
                            {msiexecPath},
                            {u"\" "},
                            {u"/i \""},
                            {packagePath},
                            {u"\" SETUPEXEDIR=\""},
                            {launcherPath, folderLength},
                            {u"\" SETUPEXENAME=\""},
                            {launcherPath + cut, length - cut},
                            {u"\""},
                            {withArguments ? u" " : u""},
                            {withArguments ? arguments : u""}};
  return ComposeParts(parts, sizeof parts / sizeof parts[0], 3, buffer, capacity, parametersStart);
}
