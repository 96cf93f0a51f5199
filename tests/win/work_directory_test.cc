#include "bootstrap/work_directory.h"

#include <aclapi.h>
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "support/win/scratch_directory.h"

namespace {

uint32_t Tick255() { return 255; }

// Each test gets its own temporary folder: GetTempPathA reads TMP first.
class WorkDirectoryTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    char old[MAX_PATH] = "";
    hadTmp_ = GetEnvironmentVariableA("TMP", old, MAX_PATH) != 0;
    oldTmp_ = old;
    SetEnvironmentVariableA("TMP", dir().c_str());
  }
  void TearDown() override {
    for (HANDLE h : held_) CloseHandle(h);
    SetEnvironmentVariableA("TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
    ScratchDirectory::TearDown();
  }

  static std::string NameFor(uint32_t tick) {
    char hex[9];
    wsprintfA(hex, "%08x", tick);
    return std::string("Quenvarl Installer Bootstrap - ") + hex;
  }

  // A directory of the launcher's name for `tick` that cannot be removed: it holds a
  // file that someone keeps open without letting others delete it.
  void PlantUnremovable(uint32_t tick) {
    std::string planted = PathOf(NameFor(tick));
    ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr));
    HANDLE h = CreateFileA((planted + "\\evil.dll").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    held_.push_back(h);
  }

  std::vector<HANDLE> held_;

 private:
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(WorkDirectoryTest, IsNamedFromTheTickCountInTheTemporaryFolder) {
  ScopedTickCountForTesting tick(Tick255);
  WorkDirectory work;
  EXPECT_EQ(std::string(work.path.c_str()), dir() + "Quenvarl Installer Bootstrap - 000000ff\\");
  DWORD attributes = GetFileAttributesA(work.path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(WorkDirectoryTest, ALeftoverOfTheSameNameStaysAndIsPassedOver) {
  // An earlier run killed before its clean-up may have left restart requests that name
  // paths in it: it stays whole, for the restart, and the next name is taken.
  std::string leftover = PathOf(NameFor(255));
  ASSERT_TRUE(CreateDirectoryA(leftover.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((leftover + "\\sub").c_str(), nullptr));
  WriteFile(NameFor(255) + "\\old.exe", "old");
  WriteFile(NameFor(255) + "\\sub\\hidden.dll", "old");

  ScopedTickCountForTesting tick(Tick255);
  WorkDirectory work;
  EXPECT_EQ(std::string(work.path.c_str()), PathOf(NameFor(256)) + "\\");
  EXPECT_TRUE(Exists(leftover + "\\old.exe"));
  EXPECT_TRUE(Exists(leftover + "\\sub\\hidden.dll"));
}

TEST_F(WorkDirectoryTest, ANameThatCannotBeRemovedIsPassedOverForTheNext) {
  PlantUnremovable(255);
  PlantUnremovable(256);
  ScopedTickCountForTesting tick(Tick255);
  WorkDirectory work;
  EXPECT_EQ(std::string(work.path.c_str()), PathOf(NameFor(257)) + "\\");
  EXPECT_TRUE(Exists(PathOf(NameFor(255)) + "\\evil.dll")) << "nothing planted is touched";
}

TEST_F(WorkDirectoryTest, NoDirectoryWhenEveryNameIsTaken) {
  for (uint32_t i = 0; i < WorkDirectoryAttempts; ++i) PlantUnremovable(255 + i);
  ScopedTickCountForTesting tick(Tick255);
  WorkDirectory work;
  EXPECT_TRUE(work.path.empty());
}

TEST_F(WorkDirectoryTest, NoDirectoryWhenTheTemporaryFolderIsTooLongForTheName) {
  for (size_t length : {219u, 220u}) {
    SCOPED_TRACE(length);
    std::string temp = dir();
    temp += std::string(length - temp.size() - 1, 'd') + "\\";
    ASSERT_EQ(temp.size(), length);
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    SetEnvironmentVariableA("TMP", temp.c_str());
    ScopedTickCountForTesting tick(Tick255);
    WorkDirectory work;
    if (length == 219) {
      EXPECT_EQ(work.path.size(), 259u);
    } else {
      EXPECT_TRUE(work.path.empty());
    }
  }
}

// The access list the directory is made with grants the running user, SYSTEM and the
// Administrators full control and nothing else. Wine keeps no access lists of its own:
// it turns one into Unix permissions and reads those back as an access list, so what a
// test can see there is that no other account is granted anything, where a directory
// made without the list in the same folder grants others access. (The protection from
// inheritance and the inheritance into files made inside are not visible under Wine.)
TEST_F(WorkDirectoryTest, GrantsNothingToOtherAccounts) {
  ScopedTickCountForTesting tick(Tick255);
  WorkDirectory work;
  ASSERT_FALSE(work.path.empty());
  std::string plain = PathOf("plain");
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
  CloseHandle(token);
  unsigned char system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
  DWORD systemLength = sizeof system, administratorsLength = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemLength));
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                                 &administratorsLength));
  PSID allowed[] = {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, system, administrators};

  // How many allowing entries of the directory's list name someone else.
  auto grantsToOthers = [&](const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    int others = 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || ace->Mask == 0) continue;
      bool known = false;
      for (PSID sid : allowed) known = known || EqualSid(&ace->SidStart, sid);
      if (!known) ++others;
    }
    EXPECT_NE(dacl, nullptr);
    LocalFree(descriptor);
    return others;
  };
  EXPECT_GT(grantsToOthers(plain), 0) << "a plain directory lets others in";
  EXPECT_EQ(grantsToOthers(work.path.c_str()), 0);
}

}  // namespace
