// Fuzzes the launcher's reading of its own command line (the arguments after its name, by
// Windows' rule for the first argument, and their split one by one as CommandLineToArgvW
// splits them) and the composition of its program's command line and of msiexec.exe's for
// a package, against this file's own account written from the rules with plain strings. The
// input: a 16-bit little-endian buffer capacity, then UTF-16 units, little-endian, of the
// launcher's command line, the program's path and the launcher's path, separated by a
// unit 0.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootstrap/launch_arguments.h"
#include "bootstrap/launch_names.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The arguments as the account reads them: a quoted name runs to the next quote (or the
// end), any other to the first space or tab; the blanks after it go too.
size_t TailStart(const std::u16string& line) {
  size_t at = 0;
  if (!line.empty() && line[0] == u'"') {
    const size_t close = line.find(u'"', 1);
    at = close == std::u16string::npos ? line.size() : close + 1;
  } else {
    const size_t blank = line.find_first_of(u" \t");
    at = blank == std::u16string::npos ? line.size() : blank;
  }
  while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
  return at;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The arguments as the account splits them: blanks outside quotes separate them; a run of
// k backslashes before a quotation mark gives k / 2 of them and, for an odd k, a literal
// quotation mark; any other backslash stays; a quotation mark opens the quotes, or closes
// them, and two within quotes give a literal one and close them.
std::vector<std::u16string> Split(const std::u16string& line) {
  std::vector<std::u16string> arguments;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::u16string argument;
    bool quoted = false;
    while (i < n && !(IsBlank(line[i]) && !quoted)) {
      if (line[i] == u'\\') {
        size_t j = i;
        while (j < n && line[j] == u'\\') ++j;
        const size_t k = j - i;
        if (j < n && line[j] == u'"') {
          argument.append(k / 2, u'\\');
          if (k % 2 == 1) {
            argument += u'"';
            ++j;
          }
        } else {
          argument.append(k, u'\\');
        }
        i = j;
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          argument += u'"';
          quoted = false;
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = data[0] | static_cast<size_t>(data[1]) << 8;
  std::vector<std::u16string> parts(1);
  for (size_t i = 2; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0 && parts.size() < 3) {
      parts.emplace_back();
    } else if (unit != 0) {
      parts.back() += unit;
    }
  }
  parts.resize(3);
  const std::u16string& line = parts[0];
  const std::u16string& program = parts[1];
  const std::u16string& launcher = parts[2];

  const char16_t* tail = FindArgumentTail(line.c_str());
  Check(tail >= line.c_str() && tail <= line.c_str() + line.size());
  Check(static_cast<size_t>(tail - line.c_str()) == TailStart(line));

  // The split, into a buffer of the input's capacity (at least one unit), which holds as
  // much of each argument as fits.
  const std::vector<std::u16string> split = Split(tail);
  const size_t argumentCapacity = capacity % 300 + 1;
  std::vector<char16_t> argument(argumentCapacity, u'x');
  ArgumentSplitter splitter(tail);
  size_t count = 0, argumentLength = 0;
  while (splitter.Next(argument.data(), argumentCapacity, argumentLength)) {
    Check(count < split.size());
    Check(argumentLength == split[count].size());
    Check(std::u16string(argument.data()) ==
          split[count].substr(0, std::min(argumentLength, argumentCapacity - 1)));
    ++count;
  }
  Check(count == split.size());

  // The package's line: the program's path as the package, the launcher's folder and name.
  {
    const size_t cut = launcher.rfind(u'\\');
    const std::u16string folder = cut == std::u16string::npos ? u"" : launcher.substr(0, cut);
    const std::u16string name = cut == std::u16string::npos ? launcher : launcher.substr(cut + 1);
    const std::u16string arguments(tail);
    const std::u16string msiexec = u"C:\\windows\\system32\\msiexec.exe";
    const std::u16string expected = u"\"" + msiexec + u"\" /i \"" + program + u"\" SETUPEXEDIR=\"" +
                                    folder + u"\" SETUPEXENAME=\"" + name + u"\"" +
                                    (arguments.empty() ? u"" : u" " + arguments);
    std::vector<char16_t> buffer(capacity, u'x');
    size_t parametersStart = 99;
    const bool fits = ComposeMsiCommandLine(msiexec.c_str(), program.c_str(), launcher.c_str(),
                                            tail, buffer.data(), capacity, parametersStart);
    Check(fits == (expected.size() + 1 <= capacity));
    if (fits) {
      Check(std::u16string(buffer.data()) == expected);
      Check(parametersStart == msiexec.size() + 3);
    } else {
      Check(parametersStart == 0 && (capacity == 0 || buffer[0] == u'\0'));
    }
  }

  const std::u16string arguments(tail);
  const std::u16string expected = u"\"" + program + u"\" --path=\"" + launcher + u"\"" +
                                  (arguments.empty() ? u"" : u" " + arguments);
  // Exactly `capacity` units, so that a write past them is caught.
  std::vector<char16_t> buffer(capacity, u'x');
  size_t parametersStart = 99;
  const bool fits = ComposeProgramCommandLine(program.c_str(), launcher.c_str(), tail,
                                              buffer.data(), capacity, parametersStart);
  Check(fits == (expected.size() + 1 <= capacity));
  if (!fits) {
    Check(parametersStart == 0);
    Check(capacity == 0 || buffer[0] == u'\0');
    return 0;
  }
  Check(std::u16string(buffer.data()) == expected);
  Check(parametersStart == program.size() + 3);
  Check(std::u16string(buffer.data() + parametersStart, 8) == u"--path=\"");
  return 0;
}
