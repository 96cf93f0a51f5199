// The value that removes a directory at the next logon, written to the current user's
// real RunOnce key and read back. The program speaks UTF-8 in its narrow calls, as the
// launcher does, so a path's letters outside any single-byte code page must arrive whole.
#include "cleanup/logon_removal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

class LogonRemovalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const wchar_t* name :
         {L"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd",
          L"C:\\Temp\\Пример\\Setup Test - 0000abcd", L"C:\\Temp\\Setup Test - 0000abce"}) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, LogonRemovalKey, name);
    }
  }

  // The value's type and text; false when there is no such value.
  static bool ReadValue(const wchar_t* name, DWORD& type, std::wstring& text) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, LogonRemovalKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data, &size) != ERROR_SUCCESS) {
      return false;
    }
    text = data;
    return true;
  }
};

std::wstring SystemDirectory() {
  wchar_t directory[MAX_PATH];
  UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  EXPECT_GT(length, 0u);
  return std::wstring(directory, length);
}

TEST_F(LogonRemovalTest, RecordsOneValueNamedByTheDirectorysPathWithItsLettersWhole) {
  ASSERT_EQ(GetACP(), CP_UTF8) << "the test program's manifest sets UTF-8";
  ASSERT_TRUE(RemoveAtNextLogon(u8"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd\\"));
  DWORD type = 0;
  std::wstring command;
  ASSERT_TRUE(ReadValue(L"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd", type, command));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "a plain string, never one to expand";
  EXPECT_EQ(command, L"\"" + SystemDirectory() +
                         L"\\cmd.exe\" /d /v:off /c rd /s /q "
                         L"\"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd\"");
}

TEST_F(LogonRemovalTest, RecordsNothingForAPathTheCommandCannotCarrySafely) {
  static const char* const refused[] = {
      "C:\\Temp\\%USERNAME%\\Setup Test - 0000abce\\", "C:\\Temp.\\Setup Test - 0000abce\\",
      "C:\\Temp\\\xff\xfe\\Setup Test - 0000abce\\",  // not UTF-8
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(RemoveAtNextLogon(path));
    DWORD type = 0;
    std::wstring command;
    EXPECT_FALSE(ReadValue(L"C:\\Temp\\Setup Test - 0000abce", type, command)) << command;
  }
}

TEST_F(LogonRemovalTest, ForgettingDeletesOnlyTheDirectorysOwnValue) {
  // The value of a directory removed at once goes again; another directory's stays, also
  // one of the same last part in another temporary folder, and forgetting one that has
  // none is no failure.
  const char* gone = u8"C:\\Temp\\Пример\\Setup Test - 0000abcd\\";
  const char* staying = "C:\\Temp\\Setup Test - 0000abce\\";
  const char* sameName = u8"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd\\";
  ASSERT_TRUE(RemoveAtNextLogon(sameName));
  ASSERT_TRUE(RemoveAtNextLogon(gone));
  ASSERT_TRUE(RemoveAtNextLogon(staying));
  EXPECT_TRUE(ForgetLogonRemoval(gone));
  DWORD type = 0;
  std::wstring command;
  EXPECT_FALSE(ReadValue(L"C:\\Temp\\Пример\\Setup Test - 0000abcd", type, command)) << command;
  EXPECT_TRUE(ReadValue(L"C:\\Temp\\Setup Test - 0000abce", type, command));
  EXPECT_TRUE(ReadValue(L"C:\\Temp\\Пример 用户 a^b&c!\\Setup Test - 0000abcd", type, command));
  EXPECT_TRUE(ForgetLogonRemoval(gone)) << "nothing left to delete";
  EXPECT_FALSE(ForgetLogonRemoval("C:\\Temp\\\xff\xfe\\")) << "not UTF-8";
}

}  // namespace
