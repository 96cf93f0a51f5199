#include "cleanup/logon_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char16_t SystemDirectory[] = u"C:\\Windows\\system32";
// The switches matter to the quoting rules: /d skips AutoRun commands, /v:off keeps an exclamation
// mark literal, and /c ends the shell after the removal. The blank at the end separates the
// directory that Removes appends.
const char16_t Interpreter[] = u"\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /c rd /s /q ";

// Expects the directory without its closing backslash, which the built command never carries.
std::u16string Removes(const std::u16string& quotedDirectory) {
  return Interpreter + (u"\"" + quotedDirectory + u"\"");
}

// What the tests print: the units as UTF-8 would need a converter, so non-ASCII units
// show as their numbers.
std::string Printable(const std::u16string& text) {
  std::string printable;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      printable += static_cast<char>(c);
    } else {
      printable += "\\u{" + std::to_string(static_cast<unsigned>(c)) + "}";
    }
  }
  return printable;
}

// The closing backslash is dropped from the command, and the last case shows that a directory
// given without one is taken as well.
TEST(LogonRemovalCommand, QuotesEveryPathThatCannotChangeTheParse) {
  // Each of these characters is plain inside double quotes with delayed expansion off.
  static const struct {
    const char16_t* directory;
    const char16_t* quoted;
  } cases[] = {
      {u"C:\\Users\\A B\\AppData\\Local\\Temp\\Quenvarl Installer Bootstrap - 0000abcd\\",
       u"C:\\Users\\A B\\AppData\\Local\\Temp\\Quenvarl Installer Bootstrap - 0000abcd"},
      {u"C:\\T\\a^b&c!d!\\W - 1\\", u"C:\\T\\a^b&c!d!\\W - 1"},
      {u"C:\\T\\(x)@y,z;w=v'`~[]{}$#+\\W - 1\\", u"C:\\T\\(x)@y,z;w=v'`~[]{}$#+\\W - 1"},
      {u"C:\\Users\\Пользователь\\Temp\\W - 1\\", u"C:\\Users\\Пользователь\\Temp\\W - 1"},
      {u"d:\\用户\\临时\\W - 1\\", u"d:\\用户\\临时\\W - 1"},
      {u"C:\\T\\.hidden\\W - 1", u"C:\\T\\.hidden\\W - 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.directory));
    char16_t command[LogonCommandBufferSize];
    ASSERT_TRUE(BuildLogonRemovalCommand(SystemDirectory, c.directory, command));
    EXPECT_EQ(Printable(command), Printable(Removes(c.quoted)));
  }
}

// Some of these would not disturb the shell at all but would remove the wrong tree. Windows drops
// a trailing dot or blank, so "W - 1." would mean "W - 1"; "W - 1\.." would mean the parent; and
// C:T depends on the current directory of the drive.
TEST(LogonRemovalCommand, RefusesAPathThatCouldChangeTheParseOrNameAnotherDirectory) {
  static const struct {
    const char* what;
    const char16_t* directory;
  } cases[] = {
      {"a percent sign, expanded even in quotes", u"C:\\Users\\%USERNAME%\\W - 1\\"},
      {"a lone percent sign", u"C:\\T\\100%\\W - 1\\"},
      {"a double quote", u"C:\\T\\a\" & del x & \"\\W - 1\\"},
      {"a line break", u"C:\\T\\a\r\nb\\W - 1\\"},
      {"a tab", u"C:\\T\\a\tb\\W - 1\\"},
      {"a forward slash", u"C:/T/W - 1/"},
      {"a wildcard", u"C:\\T\\W - *\\"},
      {"a question mark", u"C:\\T\\W - ?\\"},
      {"a pipe", u"C:\\T\\a|b\\W - 1\\"},
      {"an angle bracket", u"C:\\T\\a>b\\W - 1\\"},
      {"a colon past the drive", u"C:\\T\\a:b\\W - 1\\"},
      {"a parent component", u"C:\\T\\W - 1\\..\\"},
      {"a current component", u"C:\\T\\.\\"},
      {"a trailing dot", u"C:\\T\\W - 1.\\"},
      {"a trailing blank", u"C:\\T\\W - 1 \\"},
      {"an empty component", u"C:\\T\\\\W - 1\\"},
      {"two closing backslashes", u"C:\\T\\W - 1\\\\"},
      {"a drive's root", u"C:\\"},
      {"a bare drive", u"C:"},
      {"a drive-relative path", u"C:T\\W - 1\\"},
      {"a relative path", u"T\\W - 1\\"},
      {"a path from the drive's root", u"\\T\\W - 1\\"},
      {"a share", u"\\\\server\\share\\W - 1\\"},
      {"a device path", u"\\\\?\\C:\\T\\W - 1\\"},
      {"no drive letter", u"1:\\T\\W - 1\\"},
      {"the empty path", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting with text in the buffer proves that a refusal clears it.
    char16_t command[LogonCommandBufferSize] = u"x";
    EXPECT_FALSE(BuildLogonRemovalCommand(SystemDirectory, c.directory, command));
    EXPECT_EQ(command[0], u'\0');
  }
}

TEST(LogonRemovalCommand, TakesTheSystemDirectoryByTheSameRules) {
  char16_t command[LogonCommandBufferSize];
  // The closing backslash is accepted here too and does not end up doubled in front of cmd.exe.
  ASSERT_TRUE(BuildLogonRemovalCommand(u"E:\\WINNT\\System32\\", u"C:\\T\\W\\", command));
  EXPECT_EQ(Printable(command),
            Printable(u"\"E:\\WINNT\\System32\\cmd.exe\" /d /v:off /c rd /s /q \"C:\\T\\W\""));
  for (const char16_t* refused : {u"C:\\Win%x%\\system32", u"system32", u"C:\\", u""}) {
    SCOPED_TRACE(Printable(refused));
    EXPECT_FALSE(BuildLogonRemovalCommand(refused, u"C:\\T\\W\\", command));
  }
}

TEST(LogonRemovalCommand, FitsIn259CharactersAndIsNeverCut) {
  // 54 units around the directory: the longest directory is 205 units, closing
  // backslash aside. Past that, as for the longest path the system names (259), nothing.
  const size_t around = Removes(u"").size();
  ASSERT_EQ(around, 54u);
  static const struct {
    size_t length;  // without the closing backslash
    bool fits;
  } cases[] = {{204, true}, {205, true}, {206, false}, {258, false}};
  for (const auto& c : cases) {
    for (const char16_t* closing : {u"", u"\\"}) {
      SCOPED_TRACE(c.length);
      // Non-ASCII units count one each, as the list counts them.
      const std::u16string directory = u"C:\\Я\\" + std::u16string(c.length - 5, u'字') + closing;
      // Eight units more than the limit, all set to x, so the loop at the end can see a write
      // beyond it.
      char16_t command[LogonCommandBufferSize + 8];
      for (char16_t& unit : command) unit = u'x';
      EXPECT_EQ(BuildLogonRemovalCommand(SystemDirectory, directory.c_str(), command), c.fits);
      const std::u16string built = command;
      EXPECT_EQ(built.size(), c.fits ? around + c.length : 0u);
      if (c.fits) {
        EXPECT_EQ(Printable(built), Printable(Removes(directory.substr(0, c.length))));
      }
      for (size_t i = LogonCommandBufferSize; i < LogonCommandBufferSize + 8; ++i) {
        EXPECT_EQ(command[i], u'x') << "nothing written past the buffer";
      }
    }
  }
}

TEST(LogonValueName, IsTheDirectorysWholePath) {
  static const struct {
    const char16_t* directory;
    const char16_t* name;  // null: no name
  } cases[] = {
      {u"C:\\T\\Quenvarl Installer Bootstrap - 000000ff\\",
       u"C:\\T\\Quenvarl Installer Bootstrap - 000000ff"},
      {u"C:\\T\\Vendor Setup - 0000abcd", u"C:\\T\\Vendor Setup - 0000abcd"},
      {u"C:\\Пользователь\\Установка - 1\\", u"C:\\Пользователь\\Установка - 1"},
      {u"C:\\T\\!Setup - 1\\", u"C:\\T\\!Setup - 1"},
      {u"C:\\T\\*Setup - 1\\", nullptr},
      {u"C:\\T\\%TEMP%\\", nullptr},
      {u"C:\\T\\..\\", nullptr},
      {u"\\\\server\\share\\x\\", nullptr},
      {u"C:\\", nullptr},
      {u"C:", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.directory));
    char16_t name[64] = u"x";
    EXPECT_EQ(GetLogonValueName(c.directory, name, 64), c.name != nullptr);
    EXPECT_EQ(Printable(name), Printable(c.name != nullptr ? c.name : u""));
  }
}

TEST(LogonValueName, TwoTemporaryFoldersNeverShareAValue) {
  // Two remote-desktop sessions of one user, whose launchers read the same tick.
  char16_t first[64];
  char16_t second[64];
  ASSERT_TRUE(GetLogonValueName(u"C:\\Users\\a\\Temp\\1\\Setup - 0000abcd\\", first, 64));
  ASSERT_TRUE(GetLogonValueName(u"C:\\Users\\a\\Temp\\2\\Setup - 0000abcd\\", second, 64));
  EXPECT_NE(Printable(first), Printable(second));
}

TEST(LogonValueName, IsNeverCut) {
  char16_t name[9] = u"x";
  EXPECT_TRUE(GetLogonValueName(u"C:\\abcde\\", name, 9));
  EXPECT_EQ(Printable(name), "C:\\abcde");
  EXPECT_FALSE(GetLogonValueName(u"C:\\abcdef\\", name, 9));
  EXPECT_EQ(name[0], u'\0');
}

}  // namespace
