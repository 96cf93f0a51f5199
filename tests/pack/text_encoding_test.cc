// Text as the packer prints it: control characters, bidirectional controls and bytes that
// are not UTF-8 come out escaped, a backslash doubled, everything else as it is.
#include "io/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, EscapesControlCharactersAndBytesThatAreNotUtf8) {
  static const struct {
    const char* what;
    std::string text;
    std::string printed;
  } cases[] = {
      {"plain ASCII", "Setup.exe", "Setup.exe"},
      {"empty", "", ""},
      {"letters beyond ASCII", "Прочти 说明 🚀.txt", "Прочти 说明 🚀.txt"},
      {"last code point before C1, first after", "~\xC2\xA0", "~\xC2\xA0"},
      {"a backslash, doubled", "a\\b", "a\\\\b"},
      {"a backslash before x1b reads apart from an escaped ESC", "\\x1b", "\\\\x1b"},
      {"two backslashes", "\\\\", "\\\\\\\\"},
      {"ESC, BEL and CSI of a title and a clear", "\x1b]0;owned\x07\x1b[2J\x1b[31mREADME.txt",
       "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mREADME.txt"},
      {"NUL, tab, CR, LF, unit separator", std::string("a\0b\t\r\n\x1f", 7),
       "a\\x00b\\x09\\x0d\\x0a\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 CSI and its neighbours: every byte", "\xC2\x80\xC2\x9B\xC2\x9F",
       "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
      {"a Latin-1 byte", "caf\xE9.txt", "caf\\xe9.txt"},
      {"a lone continuation byte", "a\x9b[2J", "a\\x9b[2J"},
      {"a sequence cut short, then ASCII", "\xE2\x82z", "\\xe2\\x82z"},
      {"a sequence cut short at the end", "a\xF0\x9F\x9A", "a\\xf0\\x9f\\x9a"},
      {"overlong NUL and overlong ESC", "\xC0\x80\xC0\x9B", "\\xc0\\x80\\xc0\\x9b"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"bytes UTF-8 never uses", "\xFE\xFF", "\\xfe\\xff"},
      {"right-to-left override: the name reads as it is stored", "setup\xE2\x80\xAEtxt.exe",
       "setup\\xe2\\x80\\xaetxt.exe"},
      {"every bidirectional control", "\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"a mark that is no control stays (U+200F)", "a\xE2\x80\x8F", "a\xE2\x80\x8F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PrintableText(c.text), c.printed);
    EXPECT_EQ(Quoted(c.text), "\"" + c.printed + "\"");
  }
}

}  // namespace
