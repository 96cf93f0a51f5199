#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "bootstrap/extract_entry.h"
#include "bootstrap/work_directory.h"
#include "bootstrap/xz_threads.h"
#include "format/heap_buffer.h"
#include "format/payload_reader.h"
#include "support/bytes.h"
#include "support/payload_bytes.h"
#include "support/win/scratch_directory.h"
#include "support/xz_bytes.h"

namespace {

// Text that compresses, with some noise.
Bytes Sample(size_t size, unsigned seed) {
  Bytes data = Noise(size / 4, seed);
  for (size_t i = data.size(); i < size; ++i) data.push_back("rows on disk "[i % 13]);
  return data;
}

struct File {
  std::string name;
  Bytes contents;
  Bytes stored;
  // A member of a group after its first: the stream of the row before it.
  bool sharesStream = false;
};

// The process's one work directory (its first use makes it, in the test's temporary
// folder), emptied before each run.
class ExtractEntriesTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    work_ = GetWorkDirectory().path.c_str();
    ASSERT_FALSE(work_.empty());
    Empty();
  }

  void Empty() {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((work_ + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileA((work_ + found.cFileName).c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }

  std::map<std::string, Bytes> Extracted() {
    std::map<std::string, Bytes> files;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((work_ + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        std::string text = ReadFile(work_ + found.cFileName);
        files[found.cFileName] = Bytes(text.begin(), text.end());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return files;
  }

  // Packs `files` into a file of the scratch directory and extracts it as the launcher
  // does, on `processors`; returns what ExtractPayloadEntries did and its error.
  bool Extract(const std::vector<File>& files, uint32_t processors, DWORD& error,
               std::string& program) {
    Empty();
    PayloadFileBuilder builder(BytesOf("MZ not an image"));
    uint32_t offset = 0, stored = 0;
    for (const File& f : files) {
      if (f.sharesStream) {
        builder.AddRow(offset, stored, static_cast<uint32_t>(f.contents.size()), NameField(f.name));
        continue;
      }
      offset = builder.AddFile(f.name, f.stored, static_cast<uint32_t>(f.contents.size()));
      stored = static_cast<uint32_t>(f.stored.size());
    }
    Bytes bytes = builder.Finish();
    const std::string path = PathOf("payload.bin");
    WriteFile("payload.bin", std::string(bytes.begin(), bytes.end()));
    DiskFile own;
    EXPECT_TRUE(own.Open(path.c_str()));
    PayloadTrailer trailer;
    HeapBuffer rows;
    EXPECT_TRUE(ReadPayloadTrailer(own, trailer));
    EXPECT_TRUE(ReadPayloadDirectory(own, trailer, rows));
    ScopedProcessorCountForTesting count(processors);
    NarrowString programPath;
    SetLastError(0);
    bool extracted = ExtractPayloadEntries(own, rows.get(), trailer.entryCount, programPath);
    error = GetLastError();
    program = programPath.c_str();
    return extracted;
  }

  std::string work_;
};

std::vector<File> ManyRows() {
  std::vector<File> files;
  for (unsigned i = 0; i < 50; ++i) {
    File f;
    f.name = "file" + std::to_string(i) + (i == 30 ? ".exe" : ".dat");
    f.contents = Sample(i % 9 == 0 ? 700000 : 1000 + 37 * i, i);
    if (i % 2 == 0) {
      f.stored = XzCompress(f.contents, XzOptions{100000, i % 4 == 0, 0, 0x04, 0, 1});
    } else {
      f.stored = ZlibCompress(f.contents, 1);
    }
    files.push_back(f);
  }
  files.push_back({"empty.txt", {}, ZlibCompress({})});
  files.push_back({"empty.xz", {}, XzCompress({})});
  return files;
}

TEST_F(ExtractEntriesTest, OneTwoFourAndSixteenThreadsWriteTheSameFiles) {
  // More rows than are in flight at once, of both codecs, some of many blocks: every file
  // whole on any thread count, the program the last ".exe".
  const std::vector<File> files = ManyRows();
  std::map<std::string, Bytes> expected;
  for (const File& f : files) expected[f.name] = f.contents;
  for (uint32_t processors : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(processors);
    DWORD error;
    std::string program;
    EXPECT_TRUE(Extract(files, processors, error, program));
    EXPECT_EQ(Extracted(), expected);
    EXPECT_EQ(program, work_ + "file30.exe");
  }
}

// Groups among ordinary rows: members across blocks, empty ones, the program among them.
std::vector<File> GroupedRows(size_t blockSize) {
  std::vector<File> files = {{"before.txt", Sample(3000, 90), {}}};
  files[0].stored = ZlibCompress(files[0].contents, 1);
  for (unsigned group = 0; group < 3; ++group) {
    std::vector<File> members;
    Bytes joined;
    for (unsigned i = 0; i < 12; ++i) {
      File f;
      f.name = "g" + std::to_string(group) + "m" + std::to_string(i) +
               (group == 1 && i == 5 ? ".exe" : ".dat");
      f.contents =
          i % 5 == 3 ? Bytes() : Sample(i % 4 == 0 ? 150000 : 700 + 91 * i, group * 16 + i);
      f.sharesStream = i != 0;
      joined.insert(joined.end(), f.contents.begin(), f.contents.end());
      members.push_back(f);
    }
    members[0].stored = XzCompress(joined, XzOptions{blockSize, group == 1, 0, 0x04, 0, 1});
    files.insert(files.end(), members.begin(), members.end());
  }
  files.push_back({"after.txt", Sample(2000, 91), {}});
  files.back().stored = ZlibCompress(files.back().contents, 1);
  return files;
}

TEST_F(ExtractEntriesTest, GroupsWriteTheirMembersOnAnyThreadCount) {
  // Three groups in a row between zlib rows, their blocks crossing the members' bounds:
  // every member whole on any thread count, empty ones made, the program a member.
  for (size_t blockSize : {size_t{40000}, size_t{1} << 20}) {
    const std::vector<File> files = GroupedRows(blockSize);
    std::map<std::string, Bytes> expected;
    for (const File& f : files) expected[f.name] = f.contents;
    for (uint32_t processors : {1u, 2u, 4u, 16u}) {
      SCOPED_TRACE(std::to_string(blockSize) + " bytes a block, " + std::to_string(processors));
      DWORD error;
      std::string program;
      EXPECT_TRUE(Extract(files, processors, error, program));
      EXPECT_EQ(Extracted(), expected);
      EXPECT_EQ(program, work_ + "g1m5.exe");
    }
  }
}

TEST_F(ExtractEntriesTest, AFaultyGroupLeavesTheRowsBeforeIt) {
  // A damaged block of the second group, or members that do not add up: the rows before
  // the group, whole, and none of it or after it, on any thread count.
  std::vector<File> files = GroupedRows(40000);
  std::vector<File> damaged = files, uneven = files;
  damaged[13].stored[XzIndexOffset(damaged[13].stored) - 3] ^= 1;  // its last block's CRC64
  uneven[14].contents.push_back(0);  // the row claims one byte more than the stream holds
  for (const auto* variant : {&damaged, &uneven}) {
    std::map<std::string, Bytes> expected;
    for (size_t i = 0; i < 13; ++i) expected[files[i].name] = files[i].contents;
    for (uint32_t processors : {1u, 4u}) {
      SCOPED_TRACE(processors);
      DWORD error;
      std::string program;
      EXPECT_FALSE(Extract(*variant, processors, error, program));
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_CORRUPT));
      EXPECT_EQ(Extracted(), expected);
    }
  }
}

TEST_F(ExtractEntriesTest, AFaultLeavesExactlyTheRowsBeforeIt) {
  // A damaged row, first, early or late, in its framing, a block or a zlib checksum, with
  // a later row damaged too: the files before it, whole, and nothing else; the error of a
  // damaged row.
  const std::vector<File> good = ManyRows();
  const struct {
    const char* what;
    size_t row;
    int how;  // 0 framing, 1 first block, 2 last block, 3 zlib checksum
  } cases[] = {
      {"the second row's framing", 2, 0},
      {"an early zlib checksum", 1, 3},
      {"an early block", 4, 1},
      {"a late row's last block", 36, 2},
      {"the last row", 49, 3},
      {"a large row's last block", 18, 2},
  };
  for (uint32_t processors : {1u, 4u, 16u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(processors) + " processors");
      std::vector<File> files = good;
      Bytes& stored = files[c.row].stored;
      if (c.how == 0) stored[7] ^= 1;
      if (c.how == 1) stored[100] ^= 0x10;
      if (c.how == 2) stored[XzIndexOffset(stored) - 2] ^= 1;
      if (c.how == 3) stored.back() ^= 1;
      if (c.row + 1 < files.size()) {
        Bytes& next = files[c.row + 1].stored;
        next[next.size() / 2] ^= 0x40;
      }
      std::map<std::string, Bytes> expected;
      for (size_t i = 0; i < c.row; ++i) expected[files[i].name] = files[i].contents;
      DWORD error;
      std::string program;
      EXPECT_FALSE(Extract(files, processors, error, program));
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_CORRUPT));
      EXPECT_EQ(Extracted(), expected);
    }
  }
}

// Last: the process's work directory is gone afterwards.
TEST_F(ExtractEntriesTest, ADamagedFirstRowLeavesNoWorkDirectory) {
  // Its file was begun beside the rows after it, and goes with them and the directory.
  std::vector<File> files = ManyRows();
  files[1].stored.back() ^= 1;
  files.erase(files.begin());
  DWORD error;
  std::string program;
  EXPECT_FALSE(Extract(files, 4, error, program));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_CORRUPT));
  EXPECT_EQ(GetFileAttributesA(work_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(GetWorkDirectory().path.empty());
}

}  // namespace
