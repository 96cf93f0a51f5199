// DirectoryFile, the file extract writes piece by piece: pieces land at their 64-bit
// positions (past 4 GiB as well, from the 32-bit packer under Wine), a file that is not
// finished is removed, and one that replaces another leaves the old file as it was
// until it is finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/pack_file.h"
#include "support/bytes.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

class DirectoryFileTest : public PackScratch {
 protected:
  void SetUp() override {
    PackScratch::SetUp();
    std::string error;
    ASSERT_TRUE(MakeDirectory(PathOf("out"), error)) << error;
    ASSERT_TRUE(output_.Open(PathOf("out"), error)) << error;
  }

  // The `size` bytes at `offset` of the file `name` in DIR.
  Bytes ReadAt(const std::string& name, uint64_t offset, size_t size) const {
    std::ifstream in(PathOf("out") + static_cast<char>(fs::path::preferred_separator) + name,
                     std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    EXPECT_TRUE(in.good()) << "cannot read " << size << " bytes at " << offset << " of " << name;
    return bytes;
  }

  std::vector<std::string> NamesInOut() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf("out"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  OutputDirectory output_;
};

TEST_F(DirectoryFileTest, WritesPiecesAtTheirPositionsPastFourGibibytes) {
  // Out of order, with holes between them, the last one ending 5 GiB in: the file's
  // length is that end, the pieces are where they were written and the holes are zeros.
  constexpr uint64_t GiB = 1024ull * 1024 * 1024;
  const struct {
    uint64_t offset;
    Bytes bytes;
  } pieces[] = {
      {5 * GiB - 4096, Noise(4096, 1)},
      {0, Noise(10000, 2)},
      {4 * GiB - 100, Noise(200, 3)},  // across the 32-bit boundary
      {2 * GiB - 1, Noise(3, 4)},      // across the sign bit
  };
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "through a temporary file" : "new");
    DirectoryFile file;
    std::string error;
    ASSERT_TRUE(output_.Create("large.bin", replace, file, error)) << error;
    for (const auto& piece : pieces) {
      ASSERT_TRUE(file.WriteAt(piece.offset, piece.bytes.data(), piece.bytes.size(), error))
          << error;
    }
    ASSERT_TRUE(file.Finish(error)) << error;
    EXPECT_FALSE(file.open());
    EXPECT_EQ(fs::file_size(PathOf("out/large.bin")), 5 * GiB);
    for (const auto& piece : pieces) {
      EXPECT_EQ(ReadAt("large.bin", piece.offset, piece.bytes.size()), piece.bytes)
          << "at " << piece.offset;
    }
    EXPECT_EQ(ReadAt("large.bin", 3 * GiB, 16), Bytes(16, 0));
    EXPECT_EQ(NamesInOut(), std::vector<std::string>{"large.bin"});
    if (!replace) continue;
    fs::remove(PathOf("out/large.bin"));
  }
}

TEST_F(DirectoryFileTest, AFileNotFinishedIsRemovedAndTheOldOneKept) {
  const Bytes old = BytesOf("the file that was there");
  Write("out/kept.txt", old);
  const Bytes piece = Noise(5000, 7);
  const struct {
    const char* what;
    const char* name;
    bool replace;
    bool abandon;  // Abandon called, else the object destroyed
  } cases[] = {
      {"a new file, abandoned", "new.bin", false, true},
      {"a new file, destroyed", "new.bin", false, false},
      {"a replacement, abandoned", "kept.txt", true, true},
      {"a replacement, destroyed", "kept.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      DirectoryFile file;
      std::string error;
      ASSERT_TRUE(output_.Create(c.name, c.replace, file, error)) << error;
      ASSERT_TRUE(file.WriteAt(0, piece.data(), piece.size(), error)) << error;
      EXPECT_TRUE(file.open());
      if (c.abandon) {
        file.Abandon();
        EXPECT_FALSE(file.open());
      }
    }
    EXPECT_EQ(NamesInOut(), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(Read("out/kept.txt"), old);
  }
}

TEST_F(DirectoryFileTest, ANewFileIsNotMadeOverAnExistingName) {
  Write("out/there.txt", BytesOf("there"));
  DirectoryFile file;
  std::string error;
  EXPECT_FALSE(output_.Create("there.txt", false, file, error));
  EXPECT_FALSE(file.open());
  EXPECT_NE(error.find("there.txt"), std::string::npos) << error;
  EXPECT_EQ(Read("out/there.txt"), BytesOf("there"));
}

}  // namespace
