// The launcher's own arguments split as CommandLineToArgvW splits them, and the silent
// switches found among them. The expected splits are the system's documented rules; the
// Windows tree also holds the splitter against the system's own call (tests/win).
#include "bootstrap/launch_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootstrap/launch_names.h"

namespace {

std::vector<std::u16string> SplitAll(const std::u16string& arguments, size_t capacity = 400) {
  std::vector<std::u16string> split;
  ArgumentSplitter splitter(arguments.c_str());
  std::vector<char16_t> buffer(capacity);
  size_t length;
  while (splitter.Next(buffer.data(), capacity, length)) {
    EXPECT_LT(length, capacity);
    split.push_back(buffer.data());
  }
  return split;
}

TEST(ArgumentSplitter, SplitsAsTheSystemDoes) {
  static const struct {
    const char16_t* arguments;
    std::vector<std::u16string> expected;
  } cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u"/S", {u"/S"}},
      {u"/S /D=C:\\Program Files\\Acme", {u"/S", u"/D=C:\\Program", u"Files\\Acme"}},
      {u"a\tb  c ", {u"a", u"b", u"c"}},
      // Quotes are taken out and keep blanks inside one argument.
      {u"\"/quiet\" \"a b\" x\"y z\"w", {u"/quiet", u"a b", u"xy zw"}},
      {u"\"\" x", {u"", u"x"}},
      {u"\"unclosed quote", {u"unclosed quote"}},
      // Backslashes: literal unless before a quotation mark; 2n and a quote give n and
      // the quote opens or closes; 2n + 1 give n and a literal quote.
      {u"C:\\a\\ b\\\\", {u"C:\\a\\", u"b\\\\"}},
      {u"a\\\\\"b c\"", {u"a\\b c"}},
      {u"a\\\"b c", {u"a\"b", u"c"}},
      {u"a\\\\\\\"b c", {u"a\\\"b", u"c"}},
      {u"\"C:\\Program Files\\\\\" /qn", {u"C:\\Program Files\\", u"/qn"}},
      // Two quotes inside quotes: one literal quote, and the quotes are closed.
      {u"\"a\"\"b c\"", {u"a\"b", u"c"}},
      {u"\"\"\"a\"\"\" b", {u"\"a\"", u"b"}},
      {u"x\"\"\"y", {u"x\"y"}},
      {u"/v\"/qn INSTALLDIR=\\\"C:\\A B\\\"\"", {u"/v/qn INSTALLDIR=\"C:\\A B\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::string(c.arguments, c.arguments + std::char_traits<char16_t>::length(c.arguments)));
    EXPECT_EQ(SplitAll(c.arguments), c.expected);
  }
}

TEST(ArgumentSplitter, CutsAnArgumentToItsBufferButCountsItWhole) {
  ArgumentSplitter splitter(u"abcdef \"g h\"");
  char16_t buffer[4];
  size_t length = 0;
  ASSERT_TRUE(splitter.Next(buffer, 4, length));
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  ASSERT_TRUE(splitter.Next(buffer, 4, length));
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::u16string(buffer), u"g h");
  EXPECT_FALSE(splitter.Next(buffer, 4, length));
  EXPECT_EQ(length, 0u);
}

// Vendor texts holding `switches` as the reader hands them over.
struct Switches {
  explicit Switches(const std::vector<std::string>& values) : values_(values) {
    for (const std::string& value : values_) {
      VendorText& text = texts.switches[texts.switchCount++];
      text.text = value.c_str();
      text.length = static_cast<uint16_t>(value.size());
    }
  }
  std::vector<std::string> values_;
  VendorTexts texts;
};

TEST(SilentSwitch, MatchesOneWholeArgumentExactlyLetterCaseIncluded) {
  const Switches nsis({"/S", "/VERYSILENT", "/qn", "/D=été", "/😀"});
  static const struct {
    const char16_t* commandLine;
    bool silent;
  } cases[] = {
      {u"\"C:\\Down loads\\Acme Setup.exe\" /S", true},
      {u"Setup.exe /S /D=C:\\Acme", true},
      {u"Setup.exe \"/S\"", true},  // quotes are taken out
      {u"Setup.exe /s", false},     // NSIS's /S is case-sensitive
      {u"Setup.exe /verysilent", false},
      {u"Setup.exe /VERYSILENT", true},
      {u"Setup.exe /S2", false},
      {u"Setup.exe x/S", false},
      {u"Setup.exe \"/S /qn\"", false},  // one argument with a space
      {u"Setup.exe /D=été", true},
      {u"Setup.exe /😀", true},
      {u"Setup.exe", false},
      // The program's own name is no argument, even when it reads like a switch.
      {u"/S", false},
      {u"\"/S\" /quiet", false},
      {u"Setup.exe /qn", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.commandLine,
                             c.commandLine + std::char_traits<char16_t>::length(c.commandLine)));
    EXPECT_EQ(ArgumentsHoldSilentSwitch(FindArgumentTail(c.commandLine), nsis.texts), c.silent);
  }
  const Switches none({});
  EXPECT_FALSE(ArgumentsHoldSilentSwitch(FindArgumentTail(u"Setup.exe /S"), none.texts));
}

TEST(SilentSwitch, AnArgumentLongerThanAnySwitchNeverMatches) {
  // 63 bytes is the longest switch; an argument of 64 units that starts with it is
  // another.
  const std::string longest(63, 'q');
  const Switches switches({longest});
  const std::u16string same = u"a.exe " + std::u16string(63, u'q');
  const std::u16string longer = same + u"q";
  EXPECT_TRUE(ArgumentsHoldSilentSwitch(FindArgumentTail(same.c_str()), switches.texts));
  EXPECT_FALSE(ArgumentsHoldSilentSwitch(FindArgumentTail(longer.c_str()), switches.texts));
}

}  // namespace
