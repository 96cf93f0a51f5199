// A fresh directory under the temporary folder for one test, removed afterwards.
#ifndef STAGELIFT_TESTS_SUPPORT_WIN_SCRATCH_DIRECTORY_H_
#define STAGELIFT_TESTS_SUPPORT_WIN_SCRATCH_DIRECTORY_H_

#include <gtest/gtest.h>

#include <string>

class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The directory's full path, ending in a backslash.
  const std::string& dir() const { return dir_; }
  // dir() followed by `name`.
  std::string PathOf(const std::string& name) const { return dir_ + name; }

  // Writes `contents` to dir() + name, creating the file.
  void WriteFile(const std::string& name, const std::string& contents) const;
  // The whole contents of a file; fails the test when it cannot be read.
  std::string ReadFile(const std::string& path) const;
  bool Exists(const std::string& path) const;

 private:
  std::string dir_;
};

#endif  // STAGELIFT_TESTS_SUPPORT_WIN_SCRATCH_DIRECTORY_H_
