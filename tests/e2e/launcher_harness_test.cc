// The harness's own tests, against a stand-in launcher whose behaviour is known: what the
// harness reports of message boxes, exit codes, started programs and the environment it
// hands over is what really happened.
#include "e2e/launcher_harness.h"

#include <gtest/gtest.h>

#include <string>

#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

class LauncherHarnessTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    ASSERT_TRUE(CreateDirectoryA(PathOf("launcher dir").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(PathOf("start here").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(PathOf("tmp").c_str(), nullptr));
    fake_ = PathOf("launcher dir\\fake launcher.exe");
    ASSERT_TRUE(WriteFileBytes(fake_, ReadFileBytes(FakeLauncherExePath())));
  }

  LaunchSetup Setup(const std::string& arguments) const {
    LaunchSetup setup;
    setup.program = fake_;
    setup.arguments = arguments;
    setup.currentDirectory = PathOf("start here");
    setup.tempDirectory = PathOf("tmp\\");
    setup.recordPath = PathOf("record.txt");
    return setup;
  }

  std::string fake_;
};

TEST_F(LauncherHarnessTest, ReportsTheBoxItsTextIconScreenshotAndTheExitCode) {
  // One error box: its class, caption, text and icon are read, it is photographed and
  // dismissed, and the exit code that follows is reported.
  LaunchSetup setup = Setup("\"box:16:Installer:Hello from the box\" exit:7");
  setup.screenshotPath = ArtifactDirectory() + "harness-error-box.bmp";
  DeleteFileA(setup.screenshotPath.c_str());
  LaunchOutcome outcome = RunLauncher(setup);
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 7u);
  EXPECT_EQ(outcome.processesStarted, 0);
  ASSERT_EQ(outcome.windows.size(), 1u);
  const ShownWindow& box = outcome.windows[0];
  EXPECT_EQ(box.className, "#32770");
  EXPECT_EQ(box.caption, "Installer");
  EXPECT_EQ(box.text, "Hello from the box");
  EXPECT_TRUE(box.hasIcon);
  EXPECT_EQ(box.iconKind, "error");
  EXPECT_EQ(box.screenshot, setup.screenshotPath);
  EXPECT_FALSE(box.screenshotBlank);
  EXPECT_GT(box.screenshotColours, 2) << "a painted box shows its face, text and icon";
  Bytes bmp = ReadFileBytes(setup.screenshotPath);
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
}

TEST_F(LauncherHarnessTest, TellsTheIconsApart) {
  // The icon is recognised by its pixels: each style's icon, and none without one.
  static const struct {
    int style;
    bool hasIcon;
    const char* kind;
  } cases[] = {
      {0x10, true, "error"},    {0x30, true, "warning"}, {0x40, true, "information"},
      {0x20, true, "question"}, {0x00, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    LaunchOutcome outcome =
        RunLauncher(Setup("\"box:" + std::to_string(c.style) + ":Installer:icon test\""));
    ASSERT_EQ(outcome.windows.size(), 1u);
    EXPECT_EQ(outcome.windows[0].hasIcon, c.hasIcon);
    EXPECT_EQ(outcome.windows[0].iconKind, c.kind);
    EXPECT_TRUE(outcome.exited);
  }
}

TEST_F(LauncherHarnessTest, CountsEveryWindowInOrder) {
  // Two boxes one after the other are two windows, each with its own caption and text.
  LaunchOutcome outcome = RunLauncher(Setup("\"box:0:Installer:first\" \"box:48:Other:second\""));
  ASSERT_EQ(outcome.windows.size(), 2u);
  EXPECT_EQ(outcome.windows[0].caption, "Installer");
  EXPECT_EQ(outcome.windows[0].text, "first");
  EXPECT_EQ(outcome.windows[1].caption, "Other");
  EXPECT_EQ(outcome.windows[1].text, "second");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
}

TEST_F(LauncherHarnessTest, ReportsAQuietRun) {
  // A run that shows nothing reports no window, and its exit code.
  LaunchOutcome outcome = RunLauncher(Setup("exit:5"));
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 5u);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.processesStarted, 0);
  EXPECT_TRUE(outcome.childrenEnded);
}

TEST_F(LauncherHarnessTest, HandsOverTheFoldersAndSeesTheStartedProgram) {
  // The chosen temporary folder, current directory and record file reach the launcher
  // and the program it starts; the harness waits for that program and counts it.
  ASSERT_TRUE(CreateDirectoryA(PathOf("program dir").c_str(), nullptr));
  const std::string recorder = PathOf("program dir\\my recorder.exe");
  ASSERT_TRUE(WriteFileBytes(recorder, ReadFileBytes(RecorderExePath())));
  LaunchOutcome outcome = RunLauncher(Setup("mark-temp \"start:" + recorder + "\""));
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.processesStarted, 1);
  EXPECT_TRUE(outcome.childrenEnded);
  EXPECT_TRUE(Exists(PathOf("tmp\\fake-launcher-was-here")));
  Record record;
  ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record));
  EXPECT_EQ(record.commandLine, "\"" + recorder + "\" --path=\"" + fake_ + "\"");
  EXPECT_EQ(record.currentDirectory, PathOf("start here"));
  EXPECT_EQ(record.modulePath, recorder);
}

TEST_F(LauncherHarnessTest, KeepsABoxUpWhileTheTestDoesSomethingElse) {
  // A box that WaitForWindow found stays up, its launcher running, until Finish
  // dismisses it; it is counted once.
  LauncherProcess held;
  std::string error;
  ASSERT_TRUE(held.Start(Setup("\"box:16:Installer:held\" exit:3"), error)) << error;
  ShownWindow box;
  ASSERT_TRUE(held.WaitForWindow(60000, box));
  EXPECT_EQ(box.text, "held");

  LaunchOutcome other = RunLauncher(Setup("exit:4"));
  EXPECT_EQ(other.exitCode, 4u);
  EXPECT_TRUE(held.Running()) << "the held box was not dismissed";

  LaunchOutcome outcome = held.Finish();
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 3u);
  ASSERT_EQ(outcome.windows.size(), 1u);
  EXPECT_EQ(outcome.windows[0].text, "held");
}

TEST_F(LauncherHarnessTest, EndsARunThatDoesNotEnd) {
  // A launcher still running when the bound runs out is reported and ended.
  LauncherProcess hanging;
  std::string error;
  ASSERT_TRUE(hanging.Start(Setup("sleep:600000"), error)) << error;
  LaunchOutcome outcome = hanging.Finish(1000);
  EXPECT_FALSE(outcome.exited);
  EXPECT_FALSE(hanging.Running());
}

}  // namespace
