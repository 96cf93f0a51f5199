/*
 * Checks the functions that write the launcher's work directory path and the command line for the
 * program it starts into fixed character buffers. They return false when the result does not fit
 * or the input has the wrong shape, and the length tests also require the buffer to be left empty
 * then. Limits are tried on both sides, with the counts worked out from the fixed text around the
 * inputs.
 */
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

TEST(CommandLine, QuotesBothPaths) {
  char buffer[CommandLineBufferSize];
  ASSERT_TRUE(
      FormatCommandLine("C:\\Temp\\W x\\my setup.exe", "D:\\Down loads\\Setup.exe", buffer));
  EXPECT_STREQ(buffer, "\"C:\\Temp\\W x\\my setup.exe\" --path=\"D:\\Down loads\\Setup.exe\"");
}

TEST(ProgramParameters, AreTheCommandLineAfterTheProgram) {
  // The parameters are the command line's tail, so a program started through the shell
  // with them sees the command line the launcher gives it directly.
  char parameters[CommandLineBufferSize];
  ASSERT_TRUE(FormatProgramParameters("D:\\Down loads\\Setup.exe", parameters));
  EXPECT_STREQ(parameters, "--path=\"D:\\Down loads\\Setup.exe\"");
  char commandLine[CommandLineBufferSize];
  ASSERT_TRUE(FormatCommandLine("C:\\p.exe", "D:\\Down loads\\Setup.exe", commandLine));
  EXPECT_EQ(std::string(commandLine), std::string("\"C:\\p.exe\" ") + parameters);
}

TEST(ProgramParameters, FitALauncherPathOfAtMost1014Characters) {
  // "--path=\"" and "\"" take 9 of the 1023 characters.
  char buffer[CommandLineBufferSize];
  std::string fits(1014, 'l');
  ASSERT_TRUE(FormatProgramParameters(fits.c_str(), buffer));
  EXPECT_EQ(strlen(buffer), 1023u);
  std::string tooLong(1015, 'l');
  EXPECT_FALSE(FormatProgramParameters(tooLong.c_str(), buffer));
  EXPECT_STREQ(buffer, "");
}

TEST(CommandLine, TwoLongestPathsFitAndLongerOnesAreRefused) {
  std::string longest(259, 'p');
  char buffer[CommandLineBufferSize];
  ASSERT_TRUE(FormatCommandLine(longest.c_str(), longest.c_str(), buffer));
  // Two paths of 259 make 518. The quotes around the first, the blank, --path= and the quotes
  // around the second add 2 + 1 + 7 + 2 = 12.
  EXPECT_EQ(strlen(buffer), 530u);

  std::string huge(600, 'q');
  EXPECT_FALSE(FormatCommandLine(huge.c_str(), huge.c_str(), buffer));
  EXPECT_STREQ(buffer, "");
  // Here the first path alone is as long as the whole buffer, so the short second one cannot
  // matter.
  std::string tooLong(CommandLineBufferSize, 'r');
  EXPECT_FALSE(FormatCommandLine(tooLong.c_str(), "x", buffer));
  EXPECT_STREQ(buffer, "");
}

}  // namespace
