/*
 * Gives each test a directory of its own under the system's temporary directory, where files are
 * written, read and listed by bare name. SetUp has to succeed first, because the other methods
 * build on the path it stores in dir_; TearDown then removes the whole tree.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tool_runner.h"

namespace fs = std::filesystem;

void PackScratch::SetUp() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("stagelift-pack-test-" + std::to_string(random()));
    std::error_code error;
    // Returns false without an error when the directory already exists, so a name taken by another
    // run leads to a new random number, not to a shared directory.
    if (fs::create_directory(candidate, error)) {
      dir_ = candidate.string();
      return;
    }
  }
  FAIL() << "cannot create a scratch directory";
}

void PackScratch::TearDown() {
  std::error_code error;
  // dir_ is still empty if SetUp found no name. The error_code overload reports a failed removal
  // without throwing.
  if (!dir_.empty()) fs::remove_all(dir_, error);
}

std::string PackScratch::PathOf(const std::string& name) const {
  // Joined as text: on Windows a path made from a narrow string does not give back the
  // same bytes for names outside ASCII.
  return dir_ + static_cast<char>(fs::path::preferred_separator) + name;
}

void PackScratch::Write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << PathOf(name);
}

Bytes PackScratch::Read(const std::string& name) const {
  std::ifstream in(PathOf(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << PathOf(name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PackScratch::Exists(const std::string& name) const {
  std::error_code error;
  return fs::exists(PathOf(name), error);
}

std::vector<std::string> PackScratch::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}
