/*
 * Gives a test a directory of its own and helpers for whole files. SetUp stores the path in dir_
 * once the directory exists; PathOf, WriteFile and TearDown build on it. WriteFile takes a name
 * inside the directory, while ReadFile and Exists take a path as it stands.
 */
#include "support/win/scratch_directory.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

void ScratchDirectory::SetUp() {
  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  for (unsigned attempt = 0;; ++attempt) {
    std::string candidate = std::string(temp) + "stagelift-" + info->test_suite_name() + "-" +
                            info->name() + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(attempt);
    // Names of parameterised tests contain '/', which Windows would read as a directory separator.
    for (char& c : candidate) {
      if (c == '/') c = '_';
    }
    // Creation fails when the name is taken, so a leftover directory is passed over for the next
    // number and the test starts empty.
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      dir_ = candidate + "\\";
      return;
    }
    ASSERT_LT(attempt, 100u) << "cannot create a scratch directory under " << temp;
  }
}

void ScratchDirectory::TearDown() {
  // Still empty when SetUp failed, so there is nothing to remove.
  if (dir_.empty()) return;
  std::error_code ignored;
  // Read-only files would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(dir_, ignored);
}

void ScratchDirectory::WriteFile(const std::string& name, const std::string& contents) const {
  // Binary mode keeps line breaks byte for byte.
  std::ofstream out(PathOf(name), std::ios::binary);
  out << contents;
  ASSERT_TRUE(out.good()) << "cannot write " << PathOf(name);
}

std::string ScratchDirectory::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool ScratchDirectory::Exists(const std::string& path) const {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
