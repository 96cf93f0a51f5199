// The real Installer.exe on a 64-bit Windows, where most users run it: a 32-bit process
// under WoW64, whose system folder is redirected to SysWOW64 and whose temporary folder
// is the user's own. Run in a 64-bit Wine prefix.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/pending_renames.h"
#include "support/win/scratch_directory.h"

namespace {

const char WorkDirectoryPrefix[] = "Quenvarl Installer Bootstrap - ";

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         _stricmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && _strnicmp(text.c_str(), start.c_str(), start.size()) == 0;
}

// The work directories in `tempDir`, by name.
std::vector<std::string> WorkDirectoriesIn(const std::string& tempDir) {
  std::vector<std::string> found;
  for (const std::string& name : EntriesOf(tempDir)) {
    if (name.compare(0, strlen(WorkDirectoryPrefix), WorkDirectoryPrefix) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

class Wow64Test : public ScratchDirectory {
 protected:
  void SetUp() override {
    // Without WoW64 underneath, nothing here would say anything about it.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    ASSERT_TRUE(wow64) << "not a 64-bit prefix";
    // A 32-bit process is told "System32" as on a 32-bit Windows, and the file system
    // shows it SysWOW64 there; only under WoW64 is there a SysWOW64 to name.
    char wow64System[MAX_PATH];
    ASSERT_NE(GetSystemWow64DirectoryA(wow64System, sizeof wow64System), 0u);
    ASSERT_TRUE(EndsWithNoCase(wow64System, "\\syswow64")) << wow64System;
    char system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryA(system, sizeof system), 0u);
    systemDir_ = std::string(system) + "\\";

    ScratchDirectory::SetUp();
    ASSERT_TRUE(CreateDirectoryA(PathOf("dist folder").c_str(), nullptr));
    launcher_ = PathOf("dist folder\\Setup.exe");
    // The user's own temporary folder, as the prefix gives it to every program.
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    tempDir_ = temp;
    ASSERT_FALSE(StartsWithNoCase(tempDir_, systemDir_)) << tempDir_;
    ASSERT_EQ(WorkDirectoriesIn(tempDir_), std::vector<std::string>())
        << "a work directory left by an earlier run";
  }

  void TearDown() override {
    for (const std::string& name : WorkDirectoriesIn(tempDir_)) {
      const std::string dir = tempDir_ + name + "\\";
      for (const std::string& file : EntriesOf(dir)) DeleteFileA((dir + file).c_str());
      RemoveDirectoryA(dir.c_str());
    }
    ScratchDirectory::TearDown();
  }

  LaunchOutcome Run(const Bytes& image, const std::string& screenshot = "") {
    EXPECT_TRUE(WriteFileBytes(launcher_, image));
    LaunchSetup setup;
    setup.program = launcher_;
    setup.currentDirectory = dir();
    setup.tempDirectory = tempDir_;
    setup.recordPath = PathOf("record.txt");
    setup.screenshotPath = screenshot;
    return RunLauncher(setup);
  }

  std::string systemDir_;
  std::string launcher_;
  std::string tempDir_;
};

TEST_F(Wow64Test, ExtractsIntoTheUsersTempFolderAndStartsTheProgram) {
  const Bytes recorder = ReadFileBytes(RecorderExePath());
  ASSERT_FALSE(recorder.empty());
  const std::vector<PackItem> items = {
      {"setup.exe", recorder},
      {"data.bin", Noise(200000, 3)},
  };
  Bytes image;
  std::string error;
  ASSERT_TRUE(MakeSetupImage(items, image, error)) << error;
  const LaunchOutcome outcome = Run(image);
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.childrenEnded);
  EXPECT_TRUE(outcome.windows.empty()) << "no window at all";
  EXPECT_EQ(outcome.processesStarted, 1);

  const std::vector<std::string> workDirs = WorkDirectoriesIn(tempDir_);
  ASSERT_EQ(workDirs.size(), 1u) << "one work directory in " << tempDir_;
  const std::string workDir = tempDir_ + workDirs[0] + "\\";
  for (const PackItem& item : items) {
    EXPECT_EQ(ReadFileBytes(workDir + item.name), item.contents) << item.name;
  }
  EXPECT_EQ(EntriesOf(workDir).size(), items.size());

  Record record;
  ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program did not run";
  EXPECT_EQ(record.commandLine, "\"" + workDir + "setup.exe\" --path=\"" + launcher_ + "\"");
  EXPECT_EQ(record.modulePath, workDir + "setup.exe");

  // Every file and the work directory itself wait for deletion at the next restart.
  for (const PackItem& item : items) {
    EXPECT_TRUE(IsPendingDeletion(ShortPathOf(workDir + item.name))) << item.name;
  }
  EXPECT_TRUE(IsPendingDeletion(ShortPathOf(workDir)));
}

TEST_F(Wow64Test, DamagedStreamShowsTheOneFailureBox) {
  RawRow damaged = StoredRow("data.bin", Noise(5000, 7));
  damaged.stored.back() ^= 1;  // its checksum no longer matches
  const std::string screenshot = ArtifactDirectory() + "wow64-failure-message.bmp";
  DeleteFileA(screenshot.c_str());
  const LaunchOutcome outcome =
      Run(RawSetupImage({damaged, StoredRow("setup.exe", ReadFileBytes(RecorderExePath()))}),
          screenshot);
  ASSERT_NO_FATAL_FAILURE(ExpectFailureMessage(outcome));
  const ShownWindow& box = outcome.windows[0];
  EXPECT_EQ(box.screenshot, screenshot);
  EXPECT_FALSE(box.screenshotBlank);
  EXPECT_EQ(outcome.processesStarted, 0) << "nothing is started";
  EXPECT_FALSE(Exists(PathOf("record.txt")));
  EXPECT_TRUE(WorkDirectoriesIn(tempDir_).empty()) << "no work directory";
}

}  // namespace
