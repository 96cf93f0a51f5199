// SystemLibrary, the owner of a library loaded from the system directory for a few calls.
#include "fs/system_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(SystemLibrary, LoadsFromTheSystemDirectoryAndHandsOutTypedFunctions) {
  // The function found is the system library's own, the one a loaded USER32 exports.
  SystemLibrary user;
  ASSERT_TRUE(user.Load("user32.dll"));
  decltype(&MessageBoxA) messageBox = nullptr;
  ASSERT_TRUE(user.Find("MessageBoxA", messageBox));
  HMODULE loaded = GetModuleHandleA("user32.dll");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(messageBox),
            reinterpret_cast<void*>(GetProcAddress(loaded, "MessageBoxA")));
  char path[MAX_PATH], system[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(loaded, path, MAX_PATH), 0u);
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_NE(length, 0u);
  EXPECT_EQ(_strnicmp(path, system, length), 0) << path;
}

TEST(SystemLibrary, RefusesWhatItCannotLoadOrFindAndThenHoldsNothing) {
  // Each failure leaves a null function behind, also where a library was held before.
  static const struct {
    const char* what;
    const char* first;  // loaded first, when not null
    const char* library;
    const char* function;
    bool loads;
  } cases[] = {
      {"no such export", nullptr, "kernel32.dll", "NoSuchFunction", true},
      {"no such library", nullptr, "no-such-library.dll", "GetTickCount", false},
      {"no such library after one that loaded", "kernel32.dll", "no-such-library.dll",
       "GetTickCount", false},
      {"a name too long for a path", nullptr, nullptr, "GetTickCount", false},
  };
  const std::string longName = std::string(MAX_PATH, 'a') + ".dll";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SystemLibrary library;
    if (c.first != nullptr) {
      ASSERT_TRUE(library.Load(c.first));
    }
    EXPECT_EQ(library.Load(c.library != nullptr ? c.library : longName.c_str()), c.loads);
    decltype(&GetTickCount) function = &GetTickCount;
    EXPECT_FALSE(library.Find(c.function, function));
    EXPECT_EQ(function, nullptr);
  }
}

}  // namespace
