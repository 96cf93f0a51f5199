// The launcher's splitter of its own arguments held against the system's
// CommandLineToArgvW, which the launcher does not import, over command lines that reach
// every rule; and the rule that no failure box is shown in session 0, through the
// stand-in for ProcessIdToSessionId (Wine puts every process in session 1).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <vector>

#include "bootstrap/launch_arguments.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/window_station.h"
#include "fs/system_library.h"

namespace {

std::vector<std::u16string> SystemSplit(const std::u16string& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  std::vector<std::u16string> split;
  // The first is the program's name, which the launcher skips by a rule of its own.
  for (int i = 1; argv != nullptr && i < count; ++i) {
    split.push_back(reinterpret_cast<const char16_t*>(argv[i]));
  }
  LocalFree(argv);
  return split;
}

std::vector<std::u16string> LauncherSplit(const std::u16string& line) {
  std::vector<std::u16string> split;
  ArgumentSplitter splitter(FindArgumentTail(line.c_str()));
  char16_t buffer[512];
  size_t length;
  while (splitter.Next(buffer, 512, length)) split.push_back(buffer);
  return split;
}

TEST(ArgumentSplitter, SplitsAsCommandLineToArgvW) {
  // Each piece in every order of two, after a program name quoted or not.
  const std::vector<std::u16string> pieces = {
      u"/S",         u"\"a b\"", u"\"\"",        u"a\\\\\"b c\"", u"a\\\"b",        u"a\\\\\\\"b",
      u"\"a\"\"b\"", u"\"\"\"",  u"x\"\"\"\"y",  u"C:\\dir\\",    u"\"C:\\d\\\\\"", u"\t/q\t",
      u"\"open",     u"\\\\",    u"\"a\"b\"c\"", u"/D=C:\\A B",   u"\u00e9\u4e2d",
  };
  for (const std::u16string& name :
       {std::u16string(u"\"C:\\A B\\s.exe\""), std::u16string(u"s.exe")}) {
    for (const std::u16string& first : pieces) {
      for (const std::u16string& second : pieces) {
        const std::u16string line = name + u" " + first + u" " + second;
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        EXPECT_EQ(LauncherSplit(line), SystemSplit(line));
      }
    }
  }
}

DWORD fakeSession = 0;
BOOL WINAPI FakeSessionId(DWORD process, DWORD* session) {
  if (process != GetCurrentProcessId()) return FALSE;
  *session = fakeSession;
  return TRUE;
}
BOOL WINAPI FailingSessionId(DWORD, DWORD*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(FailureBox, NotInSessionZeroNorWhenTheSessionIsUnknown) {
  SystemLibrary user;
  ASSERT_TRUE(user.Load("user32.dll"));
  // The harness's own window station is the visible WinSta0 of Wine's session 1.
  ASSERT_TRUE(WindowStationIsVisible(user));
  EXPECT_TRUE(RunsInUserSession());
  EXPECT_TRUE(FailureBoxCanBeSeen(user));
  {
    ScopedSessionIdForTesting session(FakeSessionId);
    fakeSession = 0;
    EXPECT_FALSE(RunsInUserSession());
    EXPECT_FALSE(FailureBoxCanBeSeen(user)) << "WinSta0 of session 0 may still be visible";
    fakeSession = 2;
    EXPECT_TRUE(FailureBoxCanBeSeen(user));
  }
  {
    ScopedSessionIdForTesting session(FailingSessionId);
    EXPECT_FALSE(FailureBoxCanBeSeen(user));
  }
  EXPECT_TRUE(FailureBoxCanBeSeen(user)) << "the system's own call is back";
}

}  // namespace
