// The real Installer.exe carrying one file of 1.8 GB (by default; STAGELIFT_LARGE_FILE_MB
// chooses another size in MiB), packed by stagelift-pack.exe at the fastest level from a
// sparse file with a little noise at its start, middle and end: the launcher holds the
// stored and the inflated block at once, which a 32-bit process can only when it is
// large-address-aware. The file must come out byte for byte and the program must start.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t DefaultMiB = 1720;  // 1.8 GB
constexpr DWORD MarkSize = 4096;

uint64_t FileSize() {
  const char* chosen = getenv("STAGELIFT_LARGE_FILE_MB");
  return (chosen != nullptr ? strtoull(chosen, nullptr, 10) : DefaultMiB) * MiB;
}

bool WriteAt(HANDLE file, uint64_t offset, const Bytes& bytes) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
         WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A file of `size` bytes, zeros but for noise at its start, middle and end; the zeros are
// a hole, so the file takes almost no room and reads fast.
bool WriteSparseInput(const std::string& path, uint64_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAt(file, 0, Noise(MarkSize, 1)) && WriteAt(file, size / 2, Noise(MarkSize, 2)) &&
            WriteAt(file, size - MarkSize, Noise(MarkSize, 3));
  CloseHandle(file);
  return ok;
}

// Runs a command line and waits for it. Its exit code, or -1 when it did not start.
int RunCommand(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Whether two files hold the same bytes, read in chunks of 16 MiB.
bool SameContents(const std::string& a, const std::string& b) {
  HANDLE files[2];
  files[0] = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  files[1] = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  bool same = files[0] != INVALID_HANDLE_VALUE && files[1] != INVALID_HANDLE_VALUE;
  std::vector<char> chunks[2] = {std::vector<char>(16 * MiB), std::vector<char>(16 * MiB)};
  while (same) {
    DWORD got[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      same = same && ReadFile(files[i], chunks[i].data(), static_cast<DWORD>(chunks[i].size()),
                              &got[i], nullptr);
    }
    if (!same || got[0] != got[1]) return false;
    if (got[0] == 0) break;
    same = memcmp(chunks[0].data(), chunks[1].data(), got[0]) == 0;
  }
  for (HANDLE file : files) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return same;
}

class LargeFileTest : public ScratchDirectory {};

TEST_F(LargeFileTest, OneFileOfMoreThanAGigabyteIsExtractedAndTheProgramStarted) {
  const uint64_t size = FileSize();
  ASSERT_GT(size, 2 * MarkSize);
  ASSERT_LT(size, 4096 * MiB);
  for (const char* sub : {"start here", "tmp"}) {
    ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
  }
  const std::string input = PathOf("archive.bin");
  ASSERT_TRUE(WriteSparseInput(input, size));
  const std::string launcher = PathOf("Setup.exe");
  const std::string pack = "\"" + WindowsPath(STAGELIFT_E2E_PACK) + "\" -o \"" + launcher +
                           "\" --launcher \"" + InstallerExePath() +
                           "\" --level 1 \"setup.exe=" + RecorderExePath() + "\" \"" + input + "\"";
  ASSERT_EQ(RunCommand(pack), 0) << pack;
  std::printf("%llu MiB in a launcher of %llu bytes\n", static_cast<unsigned long long>(size / MiB),
              static_cast<unsigned long long>(SizeOf(launcher)));

  LaunchSetup setup;
  setup.program = launcher;
  setup.currentDirectory = PathOf("start here");
  setup.tempDirectory = PathOf("tmp\\");
  setup.recordPath = PathOf("record.txt");
  const DWORD start = GetTickCount();
  LaunchOutcome outcome = RunLauncher(setup, 240000);
  std::printf("the launcher took %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));

  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
  for (const ShownWindow& window : outcome.windows) {
    ADD_FAILURE() << "a window: " << window.caption << ": " << window.text;
  }
  EXPECT_EQ(outcome.processesStarted, 1);

  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(PathOf("tmp\\Quenvarl Installer Bootstrap - *").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no work directory";
  FindClose(find);
  const std::string workDir = PathOf("tmp\\") + data.cFileName + "\\";
  const std::string extracted = workDir + "archive.bin";
  EXPECT_EQ(SizeOf(extracted), size);
  EXPECT_TRUE(SameContents(extracted, input)) << "the extracted file differs from the input";

  Record record;
  ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program did not run";
  EXPECT_EQ(record.commandLine, "\"" + workDir + "setup.exe\" --path=\"" + launcher + "\"");
  DeleteFileA(extracted.c_str());
}

}  // namespace
