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

#include "e2e/large_files.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

using namespace large_files;

constexpr uint64_t DefaultMiB = 1720;  // 1.8 GB

uint64_t FileSize() {
  const char* chosen = getenv("STAGELIFT_LARGE_FILE_MB");
  return (chosen != nullptr ? strtoull(chosen, nullptr, 10) : DefaultMiB) * MiB;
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
