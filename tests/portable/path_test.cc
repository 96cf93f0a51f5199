#include "fs/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each case: a path, the length of its root, and what TruncateToDirectory leaves of it.
// The rows after the blank line probe the edges of the same rules.
TEST(PathHelpers, RootLengthAndDirectoryOfEachPath) {
  static const struct {
    const char* path;
    size_t rootLength;
    const char* directory;
  } cases[] = {
      {"", 0, ""},
      {"C:", 2, "C:"},
      {"C:\\", 3, "C:\\"},
      {"C:dir", 2, "C:dir"},
      {"C:\\dir\\file.txt", 3, "C:\\dir\\"},
      {"C:\\file.txt", 3, "C:\\"},
      {"\\dir\\file.txt", 0, "\\dir\\"},
      {"dir\\sub\\", 0, "dir\\sub\\"},
      {"file.txt", 0, "file.txt"},
      {"\\\\srv\\share\\dir\\f", 12, "\\\\srv\\share\\dir\\"},
      {"\\\\srv\\share\\f", 12, "\\\\srv\\share\\"},
      {"\\\\srv\\share", 11, "\\\\srv\\share"},
      {"\\\\srv", 5, "\\\\srv"},
      {"C:/dir/f", 2, "C:/dir/f"},

      {"C", 0, "C"},
      {"\\", 0, "\\"},
      {"\\\\", 2, "\\\\"},
      {"\\\\srv\\", 6, "\\\\srv\\"},
      {"\\\\srv\\share\\", 12, "\\\\srv\\share\\"},
      {"7:\\x", 3, "7:\\"},
      {"C:dir\\f", 2, "C:dir\\"},
      {"C:\\dir\\\\f", 3, "C:\\dir\\\\"},
      {"C:\\dir\\sub/f", 3, "C:\\dir\\"},
      {"//srv/share/f", 0, "//srv/share/f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"");
    EXPECT_EQ(GetPathRootLength(c.path), c.rootLength);
    std::vector<char> buffer(c.path, c.path + std::char_traits<char>::length(c.path) + 1);
    TruncateToDirectory(buffer.data());
    EXPECT_STREQ(buffer.data(), c.directory);
  }
}

}  // namespace
