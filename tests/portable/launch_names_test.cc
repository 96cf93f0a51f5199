#include "bootstrap/launch_names.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/compose.h"

namespace {

// The number is padded with zeros to eight digits, so 255 gives 000000ff and the path has the same
// length for every tick count.
TEST(WorkDirectoryPath, IsTheTickCountAsEightLowercaseHexDigits) {
  static const struct {
    unsigned tick;
    const char* expected;
  } cases[] = {
      {255, "C:\\T\\Quenvarl Installer Bootstrap - 000000ff\\"},
      {0, "C:\\T\\Quenvarl Installer Bootstrap - 00000000\\"},
      {0xDEADBEEF, "C:\\T\\Quenvarl Installer Bootstrap - deadbeef\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    char buffer[PathBufferSize];
    ASSERT_TRUE(FormatWorkDirectoryPath("C:\\T\\", c.tick, buffer));
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(WorkDirectoryPath, TakesTheVendorsNameInPlaceOfTheLaunchersOwn) {
  char buffer[PathBufferSize];
  ASSERT_TRUE(FormatWorkDirectoryPath("C:\\T\\", 0xff, buffer, "Acme Setup - "));
  EXPECT_STREQ(buffer, "C:\\T\\Acme Setup - 000000ff\\");
  // The limit stays 259 characters whatever the name's length: 55 bytes of name, 9 of
  // digits and backslash leave 195 for the temporary folder.
  const std::string name(55, 'n');
  for (size_t length : {195u, 196u}) {
    SCOPED_TRACE(length);
    // Three characters of drive and one closing backslash are fixed, hence the 4. With 195 the
    // path has 195 + 55 + 9 = 259 characters and fits; with 196 it has 260.
    const std::string temp = "C:\\" + std::string(length - 4, 'a') + "\\";
    EXPECT_EQ(FormatWorkDirectoryPath(temp.c_str(), 1, buffer, name.c_str()), length <= 195);
  }
}

// The launcher's own name takes 31 characters, the digits 8 and the closing backslash 1, together
// the 40 added below: 219 + 40 = 259 is the longest path that fits.
TEST(WorkDirectoryPath, FitsATemporaryFolderOfAtMost219Characters) {
  for (size_t length : {218u, 219u, 220u, 221u, 259u}) {
    SCOPED_TRACE(length);
    std::string temp = "C:\\" + std::string(length - 4, 'a') + "\\";
    ASSERT_EQ(temp.size(), length);
    // The array is longer than the limit the function works to, and filling it with x makes a
    // write past that limit visible.
    char buffer[PathBufferSize + 16];
    memset(buffer, 'x', sizeof buffer);
    bool fits = FormatWorkDirectoryPath(temp.c_str(), 1, buffer);
    EXPECT_EQ(fits, length <= 219);
    if (fits) {
      EXPECT_EQ(strlen(buffer), length + 40);
    } else {
      EXPECT_STREQ(buffer, "") << "never a truncated path";
    }
    EXPECT_EQ(buffer[PathBufferSize], 'x') << "nothing written past the buffer";
  }
}

// The name is put straight behind the folder. Joined to "C:\Temp" it would give a directory beside
// Temp and not one inside it.
TEST(WorkDirectoryPath, RefusesATemporaryFolderWithoutItsBackslash) {
  char buffer[PathBufferSize];
  EXPECT_FALSE(FormatWorkDirectoryPath("C:\\Temp", 1, buffer));
  EXPECT_FALSE(FormatWorkDirectoryPath("", 1, buffer));
}

// Composes into a buffer of `capacity` units; the line as UTF-16, or "<refused>".
std::u16string Compose(const std::u16string& program, const std::u16string& launcher,
                       const char16_t* arguments, size_t capacity = CommandLineCapacity,
                       size_t* parametersStart = nullptr) {
  std::u16string buffer(capacity + 8, u'x');
  size_t start = 99;
  const bool fits = ComposeProgramCommandLine(program.c_str(), launcher.c_str(), arguments,
                                              &buffer[0], capacity, start);
  EXPECT_EQ(buffer[capacity], u'x') << "nothing written past the buffer";
  if (parametersStart != nullptr) *parametersStart = start;
  if (!fits) {
    if (capacity != 0) {
      EXPECT_EQ(buffer[0], u'\0') << "never a line cut short";
    }
    EXPECT_EQ(start, 0u);
    return u"<refused>";
  }
  return std::u16string(buffer.c_str());
}

TEST(ProgramCommandLine, QuotesBothPathsAndAppendsTheArgumentsAfterOneSpace) {
  static const struct {
    const char* what;
    const char16_t* arguments;
    const char16_t* expected;
  } cases[] = {
      {"no arguments (null)", nullptr,
       u"\"C:\\W x\\my setup.exe\" --path=\"D:\\Down loads\\S.exe\""},
      {"no arguments (empty)", u"", u"\"C:\\W x\\my setup.exe\" --path=\"D:\\Down loads\\S.exe\""},
      {"one switch", u"/quiet",
       u"\"C:\\W x\\my setup.exe\" --path=\"D:\\Down loads\\S.exe\" /quiet"},
      {"quoting only the program reads, and trailing blanks", u"/v\"/qn X=\\\"C:\\A B\\\"\" \t ",
       u"\"C:\\W x\\my setup.exe\" --path=\"D:\\Down loads\\S.exe\" /v\"/qn X=\\\"C:\\A B\\\"\" "
       u"\t "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t start = 0;
    const std::u16string line = Compose(u"C:\\W x\\my setup.exe", u"D:\\Down loads\\S.exe",
                                        c.arguments, CommandLineCapacity, &start);
    EXPECT_EQ(line, c.expected);
    // The elevated start hands the shell the text from "--path" on beside the program:
    // the same text as the plain start's.
    EXPECT_EQ(line.substr(start, 8), u"--path=\"");
    EXPECT_EQ(u"\"C:\\W x\\my setup.exe\" " + line.substr(start), line);
  }
}

TEST(ProgramCommandLine, FitsAtMost32766UnitsAndRefusesOneMore) {
  // 28 units of program and --path around the arguments, 1 for the space, 1 for the
  // terminator.
  const std::u16string fixed = u"\"C:\\p.exe\" --path=\"D:\\S.exe\"";
  const size_t room = CommandLineCapacity - 1 - fixed.size() - 1;
  for (size_t length : {room - 1, room, room + 1, room + 1000}) {
    SCOPED_TRACE(length);
    const std::u16string arguments(length, u'a');
    const std::u16string line = Compose(u"C:\\p.exe", u"D:\\S.exe", arguments.c_str());
    if (length <= room) {
      EXPECT_EQ(line, fixed + u" " + arguments);
      EXPECT_LE(line.size(), 32766u);
    } else {
      EXPECT_EQ(line, u"<refused>");
    }
  }
  // A small buffer refuses at its own bound, the terminator counted.
  EXPECT_EQ(Compose(u"p", u"l", nullptr, 14), u"<refused>");
  EXPECT_EQ(Compose(u"p", u"l", nullptr, 15), u"\"p\" --path=\"l\"");
  EXPECT_EQ(Compose(u"p", u"l", nullptr, 0), u"<refused>");
}

TEST(ArgumentTail, FollowsWindowsRuleForTheFirstArgument) {
  static const struct {
    const char* what;
    const char16_t* commandLine;
    const char16_t* tail;
  } cases[] = {
      {"quoted path with spaces", u"\"C:\\Down loads\\Acme Setup.exe\" /quiet", u"/quiet"},
      {"unquoted path", u"C:\\Downloads\\AcmeSetup.exe /S /D=C:\\Program Files\\Acme",
       u"/S /D=C:\\Program Files\\Acme"},
      {"no arguments, quoted", u"\"C:\\A B\\s.exe\"", u""},
      {"no arguments, unquoted", u"s.exe", u""},
      {"blanks after the name only", u"s.exe \t ", u""},
      {"tabs between and inside", u"s.exe\t\t/a\t/b", u"/a\t/b"},
      {"several spaces kept inside and at the end", u"s.exe   /a   /b  ", u"/a   /b  "},
      {"a quote inside the arguments", u"\"s.exe\" /v\"/qn INSTALLDIR=\\\"C:\\A B\\\"\"",
       u"/v\"/qn INSTALLDIR=\\\"C:\\A B\\\"\""},
      {"a backslash before a quote", u"s.exe \"C:\\dir\\\\\" x\\\"y", u"\"C:\\dir\\\\\" x\\\"y"},
      {"text right after the closing quote", u"\"C:\\a b\\s.exe\"/quiet", u"/quiet"},
      {"a quote that never closes", u"\"C:\\a b\\s.exe /quiet", u""},
      {"an unquoted name with a quote inside", u"C:\\a\"b c\"\\s.exe /q", u"c\"\\s.exe /q"},
      {"Cyrillic and CJK", u"s.exe /\u0438\u043c\u044f=\u4e2d\u6587",
       u"/\u0438\u043c\u044f=\u4e2d\u6587"},
      {"empty", u"", u""},
      {"starts with a blank: an empty name", u" /quiet", u"/quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char16_t* tail = FindArgumentTail(c.commandLine);
    EXPECT_EQ(std::u16string(tail), c.tail);
    // The tail is the end of the line itself, not a copy.
    const std::u16string line = c.commandLine;
    EXPECT_EQ(static_cast<size_t>(tail - c.commandLine),
              line.size() - std::u16string(c.tail).size());
  }
}

TEST(MsiCommandLine, InstallsThePackageWithTheLaunchersFolderAndName) {
  static const struct {
    const char* what;
    const char16_t* launcher;
    const char16_t* arguments;
    const char16_t* expected;
  } cases[] = {
      {"no arguments", u"D:\\Down loads\\Acme Setup.exe", nullptr,
       u"\"C:\\W\\System32\\msiexec.exe\" /i \"C:\\T\\w\\Product.msi\" "
       u"SETUPEXEDIR=\"D:\\Down loads\" SETUPEXENAME=\"Acme Setup.exe\""},
      {"the arguments after one space", u"D:\\Acme.exe", u"/qn  REBOOT=ReallySuppress",
       u"\"C:\\W\\System32\\msiexec.exe\" /i \"C:\\T\\w\\Product.msi\" SETUPEXEDIR=\"D:\" "
       u"SETUPEXENAME=\"Acme.exe\" /qn  REBOOT=ReallySuppress"},
      {"empty arguments", u"\\\\server\\share\\s.exe", u"",
       u"\"C:\\W\\System32\\msiexec.exe\" /i \"C:\\T\\w\\Product.msi\" "
       u"SETUPEXEDIR=\"\\\\server\\share\" SETUPEXENAME=\"s.exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char16_t buffer[400];
    size_t parametersStart = 0;
    ASSERT_TRUE(ComposeMsiCommandLine(u"C:\\W\\System32\\msiexec.exe", u"C:\\T\\w\\Product.msi",
                                      c.launcher, c.arguments, buffer, 400, parametersStart));
    EXPECT_EQ(std::u16string(buffer), c.expected);
    EXPECT_EQ(std::u16string(buffer + parametersStart).substr(0, 4), u"/i \"");
  }
}

TEST(MsiCommandLine, FitsExactlyOrIsRefusedWhole) {
  const std::u16string expected = u"\"m\" /i \"p\" SETUPEXEDIR=\"d\" SETUPEXENAME=\"l.exe\" /qn";
  for (size_t capacity : {expected.size() + 1, expected.size(), size_t{1}, size_t{0}}) {
    SCOPED_TRACE(capacity);
    std::u16string buffer(capacity + 1, u'x');
    size_t parametersStart = 7;
    const bool fits = ComposeMsiCommandLine(u"m", u"p", u"d\\l.exe", u"/qn", &buffer[0], capacity,
                                            parametersStart);
    EXPECT_EQ(fits, capacity > expected.size());
    if (fits) {
      EXPECT_EQ(std::u16string(buffer.c_str()), expected);
      EXPECT_EQ(parametersStart, 4u);
    } else {
      EXPECT_EQ(parametersStart, 0u);
      if (capacity != 0) {
        EXPECT_EQ(buffer[0], u'\0');
      }
    }
    EXPECT_EQ(buffer[capacity], u'x') << "nothing written past the buffer";
  }
}

}  // namespace
