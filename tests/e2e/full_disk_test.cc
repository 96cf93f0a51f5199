// The real Installer.exe with a temporary folder on a small file system of its own (a
// tmpfs that full_disk_test.sh mounts and names in STAGELIFT_FULL_DISK) that fills up
// while a chosen row is written: the message, no partial file of that row, the files
// before it whole and scheduled for deletion at the restart. And the launcher's own
// extraction step on that file system, for a partial file that cannot be deleted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bootstrap/extract_entry.h"
#include "bootstrap/work_directory.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "format/heap_buffer.h"
#include "format/payload_reader.h"
#include "image/branding.h"
#include "support/win/pending_renames.h"
#include "support/win/scratch_directory.h"

namespace {

// The file system's allocation unit: tmpfs counts whole pages.
constexpr uint64_t PageSize = 4096;

uint64_t Pages(uint64_t bytes) { return (bytes + PageSize - 1) / PageSize * PageSize; }

uint64_t FreeBytes(const std::string& dir) {
  ULARGE_INTEGER available = {};
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir.c_str(), &available, nullptr, nullptr)) << dir;
  return available.QuadPart;
}

// Writes `size` bytes of zeros (real blocks: a file only lengthened would stay sparse).
bool WriteFiller(const std::string& path, uint64_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<char> zeros(1 << 16);
  bool ok = true;
  for (uint64_t left = size; ok && left > 0;) {
    DWORD chunk = static_cast<DWORD>(left < zeros.size() ? left : zeros.size());
    DWORD written = 0;
    ok = WriteFile(file, zeros.data(), chunk, &written, nullptr) && written == chunk;
    left -= chunk;
  }
  CloseHandle(file);
  return ok;
}

class FullDiskTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    const char* disk = getenv("STAGELIFT_FULL_DISK");
    ASSERT_NE(disk, nullptr) << "run through full_disk_test.sh, which mounts the file system";
    disk_ = WindowsPath(disk) + "\\";
    ASSERT_TRUE(CreateDirectoryA(PathOf("start here").c_str(), nullptr));
    recorder_ = ReadFileBytes(RecorderExePath());
    ASSERT_FALSE(recorder_.empty());
  }

  std::string disk_;
  Bytes recorder_;
};

TEST_F(FullDiskTest, FillingUpRemovesThePartialFileAndKeepsTheEarlierOnesScheduled) {
  // Five rows; the disk has room for the rows before the chosen one and for half of it.
  const std::vector<PackItem> items = {
      {"first.dat", Noise(150000, 1)},  {"my setup.exe", recorder_},
      {"middle.dat", Noise(200000, 2)}, {"notes.txt", BytesOf("notes\r\n")},
      {"last.dat", Noise(250000, 3)},
  };
  static const struct {
    const char* what;
    size_t fullAt;
  } cases[] = {
      {"the first row", 0},
      {"a middle row", 2},
      {"the last row", 4},
  };
  const std::string launcher = PathOf("Setup.exe");
  Bytes image;
  std::string error;
  ASSERT_TRUE(MakeSetupImage(items, image, error)) << error;
  ASSERT_TRUE(WriteFileBytes(launcher, image));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string filler = disk_ + "filler.bin";
    DeleteFileA(filler.c_str());
    const std::string tempDir = disk_ + "tmp " + std::to_string(GetTickCount()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(tempDir.c_str(), nullptr));
    uint64_t room = Pages(items[c.fullAt].contents.size() / 2);
    for (size_t i = 0; i < c.fullAt; ++i) room += Pages(items[i].contents.size());
    const uint64_t free = FreeBytes(disk_);
    ASSERT_GT(free, room) << "the file system is too small for the case";
    ASSERT_TRUE(WriteFiller(filler, free - room));
    ASSERT_EQ(FreeBytes(disk_), room);

    LaunchSetup setup;
    setup.program = launcher;
    setup.currentDirectory = PathOf("start here");
    setup.tempDirectory = tempDir;
    setup.recordPath = PathOf("record.txt");
    LaunchOutcome outcome = RunLauncher(setup);

    ASSERT_NO_FATAL_FAILURE(ExpectFailureMessage(outcome));
    EXPECT_EQ(outcome.processesStarted, 0) << "nothing is started";

    const std::vector<std::string> entries = EntriesOf(tempDir);
    ASSERT_EQ(entries.size(), 1u) << "one work directory";
    const std::string workDir = tempDir + entries[0] + "\\";
    std::map<std::string, Bytes> expected;
    for (size_t i = 0; i < c.fullAt; ++i) expected[items[i].name] = items[i].contents;
    std::map<std::string, Bytes> found;
    for (const std::string& name : EntriesOf(workDir)) found[name] = ReadFileBytes(workDir + name);
    EXPECT_EQ(found, expected) << "the earlier files whole, nothing of the row that failed";

    // What the delayed-move list holds inside the work directory: exactly the earlier
    // files, by the directory's short form and their names, and the directory itself,
    // all for deletion.
    std::set<std::string> scheduled;
    const std::string shortDir = ShortPathOf(workDir);
    for (const auto& pair : PendingRenames()) {
      for (const std::string& dir : {workDir, shortDir}) {
        if (pair.first.compare(0, dir.size(), dir) == 0 ||
            pair.first == dir.substr(0, dir.size() - 1)) {
          EXPECT_EQ(pair.second, "") << pair.first;
          scheduled.insert(pair.first);
        }
      }
    }
    std::set<std::string> wanted = {shortDir};
    for (const auto& file : expected) wanted.insert(shortDir + file.first);
    EXPECT_EQ(scheduled, wanted);
    EXPECT_EQ(GetFileAttributesA((workDir + items[c.fullAt].name).c_str()),
              INVALID_FILE_ATTRIBUTES);
    std::printf("full at %s: %zu files kept and scheduled, %s removed\n", c.what, expected.size(),
                items[c.fullAt].name.c_str());
    DeleteFileA(filler.c_str());
  }
}

TEST_F(FullDiskTest, ALauncherThatWaitsEndsWithTheDiskFullCode) {
  // With --wait a full disk is the launcher's exit code, after the box, and what it
  // wrote before goes at once.
  const std::vector<RawRow> rows = {StoredRow("first.dat", Noise(150000, 1)),
                                    StoredRow("my setup.exe", recorder_),
                                    StoredRow("last.dat", Noise(250000, 3))};
  Bytes image = ReadFileBytes(InstallerExePath());
  Branding branding;
  branding.vendor.wait = true;
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
  const Bytes payload = RawPayload(static_cast<uint32_t>(image.size()), rows);
  image.insert(image.end(), payload.begin(), payload.end());
  const std::string launcher = PathOf("Setup.exe");
  ASSERT_TRUE(WriteFileBytes(launcher, image));

  const std::string filler = disk_ + "filler.bin";
  DeleteFileA(filler.c_str());
  const std::string tempDir = disk_ + "tmp wait " + std::to_string(GetTickCount()) + "\\";
  ASSERT_TRUE(CreateDirectoryA(tempDir.c_str(), nullptr));
  const uint64_t room = Pages(150000) + Pages(recorder_.size()) + Pages(250000 / 2);
  const uint64_t free = FreeBytes(disk_);
  ASSERT_GT(free, room) << "the file system is too small for the case";
  ASSERT_TRUE(WriteFiller(filler, free - room));

  LaunchSetup setup;
  setup.program = launcher;
  setup.currentDirectory = PathOf("start here");
  setup.tempDirectory = tempDir;
  setup.recordPath = PathOf("record.txt");
  LaunchOutcome outcome = RunLauncher(setup);
  ASSERT_NO_FATAL_FAILURE(ExpectFailureMessage(outcome, 112));  // ERROR_DISK_FULL
  EXPECT_EQ(outcome.processesStarted, 0) << "nothing is started";
  EXPECT_TRUE(EntriesOf(tempDir).empty()) << "the work directory is still there";
  DeleteFileA(filler.c_str());
}

// DeleteFileA as it fails for a file that another program holds open.
BOOL WINAPI RefuseDeletion(LPCSTR) {
  SetLastError(ERROR_SHARING_VIOLATION);
  return FALSE;
}

// The value of the environment variable `name`; "" when it is not set.
std::string Environment(const char* name) {
  char value[MAX_PATH];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length == 0 || length >= sizeof value ? "" : std::string(value, length);
}

TEST_F(FullDiskTest, APartialFileThatCannotBeDeletedIsScheduledForDeletion) {
  // The disk fills up halfway through the one row and the partial file cannot be
  // deleted: the step fails and leaves the file scheduled for deletion at the restart,
  // so that nothing of it stays for good.
  const std::vector<PackItem> items = {{"partial.dat", Noise(200000, 4)}};
  const std::string launcher = PathOf("Setup.exe");
  Bytes image;
  std::string error;
  ASSERT_TRUE(MakeSetupImage(items, image, error)) << error;
  ASSERT_TRUE(WriteFileBytes(launcher, image));
  DiskFile own;
  ASSERT_TRUE(own.Open(launcher.c_str()));
  PayloadTrailer trailer;
  ASSERT_TRUE(ReadPayloadTrailer(own, trailer));
  HeapBuffer rows;
  ASSERT_TRUE(ReadPayloadDirectory(own, trailer, rows));
  PayloadEntry entry;
  DecodePayloadEntry(rows.get(), entry);

  // The process's one work directory, made on the small file system.
  const std::string tempDir = disk_ + "step tmp " + std::to_string(GetTickCount()) + "\\";
  ASSERT_TRUE(CreateDirectoryA(tempDir.c_str(), nullptr));
  const std::string oldTmp = Environment("TMP"), oldTemp = Environment("TEMP");
  SetEnvironmentVariableA("TMP", tempDir.c_str());
  SetEnvironmentVariableA("TEMP", tempDir.c_str());
  const std::string workDir = GetWorkDirectory().path.c_str();
  SetEnvironmentVariableA("TMP", oldTmp.empty() ? nullptr : oldTmp.c_str());
  SetEnvironmentVariableA("TEMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
  ASSERT_EQ(workDir.compare(0, tempDir.size(), tempDir), 0) << workDir;

  const std::string filler = disk_ + "filler.bin";
  const uint64_t room = Pages(items[0].contents.size() / 2);
  const uint64_t free = FreeBytes(disk_);
  ASSERT_GT(free, room);
  ASSERT_TRUE(WriteFiller(filler, free - room));

  const std::string target = workDir + "partial.dat";
  NarrowString program;
  {
    ScopedDeleteFileForTesting refuse(RefuseDeletion);
    EXPECT_FALSE(ExtractPayloadEntry(own, entry, program));
  }
  ASSERT_NE(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(IsPendingDeletion(ShortPathOf(target)))
      << target << " is neither deleted nor scheduled";
  EXPECT_TRUE(program.empty());
  DeleteFileA(target.c_str());
  DeleteFileA(filler.c_str());
}

}  // namespace
