// One file of 3.5 GB (by default; STAGELIFT_LARGEST_FILE_BYTES chooses another size
// below 4 GiB), far more than a 32-bit process can hold, packed by stagelift-pack.exe at
// the fastest level from a sparse file with a little noise at its start, middle and end,
// so that it compresses to a few megabytes: the 32-bit packer verifies it and extracts
// it, and the real Installer.exe extracts it and starts the program, each the file byte
// for byte, which they can only by streaming the row.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "e2e/large_files.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

using namespace large_files;

constexpr uint64_t DefaultBytes = 3500000000;  // not a multiple of any piece

uint64_t FileSize() {
  const char* chosen = getenv("STAGELIFT_LARGEST_FILE_BYTES");
  return chosen != nullptr ? strtoull(chosen, nullptr, 10) : DefaultBytes;
}

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

class LargestFileTest : public ScratchDirectory {
 protected:
  // The input "archive.bin" of FileSize() bytes and the launcher "Setup.exe" carrying it
  // after the program "setup.exe".
  void PackLauncher() {
    size_ = FileSize();
    ASSERT_GT(size_, 2 * MarkSize);
    ASSERT_LE(size_, 0xFFFFFFFFu);
    input_ = PathOf("archive.bin");
    ASSERT_TRUE(WriteSparseInput(input_, size_));
    launcher_ = PathOf("Setup.exe");
    const std::string pack = Quote(WindowsPath(STAGELIFT_E2E_PACK)) + " -q -o " + Quote(launcher_) +
                             " --launcher " + Quote(InstallerExePath()) + " --level 1 " +
                             Quote("setup.exe=" + RecorderExePath()) + " " + Quote(input_);
    ASSERT_EQ(RunCommand(pack), 0) << pack;
    std::printf("%llu bytes in a launcher of %llu bytes\n", static_cast<unsigned long long>(size_),
                static_cast<unsigned long long>(SizeOf(launcher_)));
  }

  // stagelift-pack.exe with `arguments`; its exit code.
  int RunPacker(const std::string& arguments) {
    const DWORD start = GetTickCount();
    int code = RunCommand(Quote(WindowsPath(STAGELIFT_E2E_PACK)) + " " + arguments);
    std::printf("stagelift-pack %s took %lu ms\n", arguments.substr(0, 7).c_str(),
                static_cast<unsigned long>(GetTickCount() - start));
    return code;
  }

  uint64_t size_ = 0;
  std::string input_;
  std::string launcher_;
};

TEST_F(LargestFileTest, ThePackerVerifiesAndExtractsIt) {
  ASSERT_NO_FATAL_FAILURE(PackLauncher());
  EXPECT_EQ(RunPacker("verify -q " + Quote(launcher_)), 0);
  ASSERT_EQ(RunPacker("extract -q " + Quote(launcher_) + " -C " + Quote(PathOf("out"))), 0);
  const std::string extracted = PathOf("out\\archive.bin");
  EXPECT_EQ(SizeOf(extracted), size_);
  EXPECT_TRUE(SameContents(extracted, input_)) << "the extracted file differs from the input";
  DeleteFileA(extracted.c_str());
}

TEST_F(LargestFileTest, TheLauncherExtractsItAndStartsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(PackLauncher());
  for (const char* sub : {"start here", "tmp"}) {
    ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
  }
  LaunchSetup setup;
  setup.program = launcher_;
  setup.currentDirectory = PathOf("start here");
  setup.tempDirectory = PathOf("tmp\\");
  setup.recordPath = PathOf("record.txt");
  const DWORD start = GetTickCount();
  LaunchOutcome outcome = RunLauncher(setup, 600000);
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
  EXPECT_EQ(SizeOf(extracted), size_);
  EXPECT_TRUE(SameContents(extracted, input_)) << "the extracted file differs from the input";
  Record record;
  EXPECT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program did not run";
  DeleteFileA(extracted.c_str());
}

}  // namespace
