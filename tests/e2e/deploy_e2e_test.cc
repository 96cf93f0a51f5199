// The real Installer.exe packed with the options for deployment tools (--pass-arguments,
// --wait), run under Wine as a deployment tool or an administrator's batch file runs it:
// the program's command line as the launcher's arguments gave it, the program's exit
// code back from the launcher, the work directory gone once it has ended, the launcher's
// own failures as their codes, and no failure box on a window station nobody sees.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "bootstrap/launch_failure.h"
#include "e2e/hidden_station.h"
#include "e2e/launcher_folder.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "fs/scoped_handle.h"
#include "image/branding.h"
#include "support/win/pending_renames.h"

namespace {

const char InstanceName[] = "Acme Deploy Test";
const char WorkDirectoryPrefix[] = "Quenvarl Installer Bootstrap - ";

// A row whose stream is damaged (its checksum), so the payload cannot be unpacked.
RawRow DamagedRow() {
  RawRow row = StoredRow("data.bin", Noise(3000, 5));
  row.stored.back() ^= 1;
  return row;
}

// `text` without its leading spaces and tabs.
std::string WithoutLeadingBlanks(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

class DeployE2eTest : public LauncherFolderTest {
 protected:
  // Writes the launcher: Installer.exe with the vendor's instance name and, when
  // `options`, both deployment options, then a payload of `rows` (the recorder as
  // setup.exe when none are given).
  void WriteLauncher(bool options = true, std::vector<RawRow> rows = {}) {
    if (rows.empty())
      rows = {StoredRow("readme.txt", BytesOf("read me\r\n")), StoredRow("setup.exe", recorder_)};
    Branding branding;
    branding.vendor.instanceName = InstanceName;
    branding.vendor.passArguments = options;
    branding.vendor.wait = options;
    WriteBrandedLauncher(ReadFileBytes(InstallerExePath()), branding, rows);
  }

  // The program's path as the launcher makes it: the work directory's name has a fixed
  // length, whatever the tick count.
  size_t ProgramPathLength() const {
    return tempDir_.size() + strlen(WorkDirectoryPrefix) + 8 + strlen("\\setup.exe");
  }

  // The requests for the restart that name a path in the temporary folder, where only
  // this test's launchers put anything: in the delayed-move list and in WinInit.Ini.
  std::vector<std::string> ScheduledInTemp() const { return RestartRequestsUnder(tempDir_); }

  // The launcher ended with `exitCode`, showed nothing, left no work directory and
  // nothing of its run scheduled for the restart.
  void ExpectEndedAndCleanedUp(const LaunchOutcome& outcome, DWORD exitCode) const {
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, exitCode);
    EXPECT_TRUE(outcome.windows.empty())
        << outcome.windows[0].caption << ": " << outcome.windows[0].text;
    EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the work directory is still there";
    EXPECT_EQ(ScheduledInTemp(), std::vector<std::string>()) << "left for the restart";
  }

  // The recorder ran from the work directory with `tail` after --path, as the launcher
  // at `launcher` started it.
  void ExpectCommandLine(const std::string& tail, const std::string& launcher) const {
    Record record;
    ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program did not run";
    EXPECT_EQ(record.modulePath.compare(0, tempDir_.size() + strlen(WorkDirectoryPrefix),
                                        tempDir_ + WorkDirectoryPrefix),
              0)
        << record.modulePath;
    EXPECT_EQ(record.modulePath.size(), ProgramPathLength());
    EXPECT_EQ(record.commandLine, "\"" + record.modulePath + "\" --path=\"" + launcher + "\"" +
                                      (tail.empty() ? "" : " " + tail));
    EXPECT_EQ(record.currentDirectory, PathOf("start"));
  }
};

TEST_F(DeployE2eTest, TheLaunchersArgumentsArriveByteForByte) {
  // What follows the launcher's name by Windows' rule goes on after --path and one space
  // as it stands: quoting that only the program reads, letters of any script, tabs and
  // trailing blanks included.
  WriteLauncher();
  static const struct {
    const char* what;
    const char* arguments;
  } cases[] = {
      {"none", ""},
      {"a silent switch", "/quiet"},
      {"an unquoted path with a blank at the end", "/S /D=C:\\Program Files\\Acme"},
      {"quoting only the program reads", "/v\"/qn INSTALLDIR=\\\"C:\\A B\\\"\""},
      {"Cyrillic and CJK", u8"/имя=Пример INSTALLDIR=C:\\中文\\日本語"},
      {"a backslash before a quote", "\"C:\\dir\\\\\" x\\\"y \\\\\\\"z"},
      {"tabs", "/a\t/b\t\"c\td\""},
      {"blanks around", "   /a    /b  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(PathOf("record.txt").c_str());
    ExpectEndedAndCleanedUp(RunLauncher(Setup(c.arguments)), 0);
    ExpectCommandLine(WithoutLeadingBlanks(c.arguments), launcher_);
  }
}

TEST_F(DeployE2eTest, TheLauncherStartedByAnUnquotedPathPassesTheRestOn) {
  // An unquoted name ends at the first blank, so the launcher sits where its path has
  // none.
  ASSERT_EQ(dir().find(' '), std::string::npos) << "the scratch directory has a blank";
  ASSERT_TRUE(CreateDirectoryA(PathOf("plain").c_str(), nullptr));
  launcher_ = PathOf("plain\\AcmeSetup.exe");
  WriteLauncher();
  LaunchSetup setup = Setup();
  setup.commandLine = launcher_ + " /quiet  /norestart";
  ExpectEndedAndCleanedUp(RunLauncher(setup), 0);
  ExpectCommandLine("/quiet  /norestart", launcher_);
}

TEST_F(DeployE2eTest, TheLongestCommandLineFitsAndOneMoreStartsNothing) {
  // "\"<program>\" --path=\"<launcher>\" <arguments>" may have 32,766 characters; one more
  // starts nothing, never a line cut short, and the launcher ends with its code for that.
  WriteLauncher();
  const size_t fixed = 2 + ProgramPathLength() + strlen(" --path=\"\"") + launcher_.size();
  const size_t room = 32766 - fixed - 1;
  for (size_t length : {room, room + 1}) {
    SCOPED_TRACE(length);
    DeleteFileA(PathOf("record.txt").c_str());
    const std::string arguments = "/x" + std::string(length - 2, 'a');
    const LaunchOutcome outcome = RunLauncher(Setup(arguments));
    if (length == room) {
      ExpectEndedAndCleanedUp(outcome, 0);
      ExpectCommandLine(arguments, launcher_);
      Record record;
      ASSERT_TRUE(ReadRecord(PathOf("record.txt"), record));
      EXPECT_EQ(record.commandLine.size(), 32766u);
    } else {
      ExpectEndedAndCleanedUp(outcome, LaunchFailureExitCode(LaunchFailure::CommandLineTooLong));
      EXPECT_EQ(outcome.processesStarted, 0);
      EXPECT_FALSE(Exists(PathOf("record.txt")));
    }
  }
}

TEST_F(DeployE2eTest, TheProgramsExitCodeComesBackWhole) {
  WriteLauncher();
  for (DWORD code : {0ul, 3010ul, 1641ul, 1603ul, 0xC0000005ul}) {
    SCOPED_TRACE(code);
    LaunchSetup setup = Setup("/quiet");
    setup.variables = {{"STAGELIFT_EXIT_CODE", std::to_string(code)}};
    ExpectEndedAndCleanedUp(RunLauncher(setup), code);
  }
}

TEST_F(DeployE2eTest, TheLauncherWaitsForTheProgramThenRemovesItsFiles) {
  // It runs as long as its program does, holding the single-instance event all along,
  // and leaves nothing behind.
  WriteLauncher();
  const std::string release = PathOf("release");
  LaunchSetup setup = Setup("/quiet");
  setup.variables = {{"STAGELIFT_RECORD_HOLD", release}, {"STAGELIFT_EXIT_CODE", "3010"}};
  LauncherProcess process;
  std::string error;
  ASSERT_TRUE(process.Start(setup, error)) << error;
  const std::string running = PathOf("record.txt.running");
  for (int i = 0; i < 600 && !Exists(running); ++i) Sleep(50);
  ASSERT_TRUE(Exists(running)) << "the program did not start";
  Sleep(1000);
  EXPECT_TRUE(process.Running()) << "the launcher ended before its program";
  EXPECT_EQ(EntriesOf(tempDir_).size(), 1u) << "the work directory went before the program";
  // A second copy meanwhile ends at once with its code.
  const LaunchOutcome second = RunLauncher(Setup("/quiet"), 30000);
  EXPECT_EQ(second.exitCode, LaunchFailureExitCode(LaunchFailure::AnotherCopy));
  EXPECT_TRUE(process.Running());
  ASSERT_TRUE(WriteFileBytes(release, BytesOf("go")));
  const LaunchOutcome outcome = process.Finish();
  ExpectEndedAndCleanedUp(outcome, 3010);
  EXPECT_EQ(outcome.processesStarted, 1);
}

TEST_F(DeployE2eTest, TheLauncherWaitsForEveryProcessOfTheProgram) {
  // The program hands the extracted readme.txt to a process of its own, which holds it
  // open, and ends; the launcher waits for that process too, then removes everything
  // and ends with the program's own code.
  WriteLauncher();
  const std::string release = PathOf("release");
  LaunchSetup setup = Setup();
  setup.variables = {{"STAGELIFT_RECORD_GRANDCHILD", "readme.txt"},
                     {"STAGELIFT_RECORD_HOLD", release},
                     {"STAGELIFT_EXIT_CODE", "1641"}};
  LauncherProcess process;
  std::string error;
  ASSERT_TRUE(process.Start(setup, error)) << error;
  const std::string held = PathOf("record.txt.held");
  for (int i = 0; i < 600 && !Exists(held); ++i) Sleep(50);
  ASSERT_TRUE(Exists(held)) << "the file is not held";
  Sleep(1000);
  EXPECT_TRUE(process.Running()) << "the launcher ended while a process of its program ran";
  ASSERT_TRUE(WriteFileBytes(release, BytesOf("go")));
  const LaunchOutcome outcome = process.Finish();
  ExpectEndedAndCleanedUp(outcome, 1641);
  EXPECT_EQ(outcome.processesStarted, 2);
}

TEST_F(DeployE2eTest, ASecondStageKeepsItsFilesUntilItEnds) {
  // A setup that starts its second stage and ends at once: the second stage reads a
  // stored file a second later, and the launcher returns the first stage's code only
  // once the second has ended.
  WriteLauncher();
  LaunchSetup setup = Setup("/S");
  setup.variables = {{"STAGELIFT_RECORD_SECOND_STAGE", "readme.txt"},
                     {"STAGELIFT_EXIT_CODE", "3010"}};
  const LaunchOutcome outcome = RunLauncher(setup);
  ExpectEndedAndCleanedUp(outcome, 3010);
  EXPECT_EQ(outcome.processesStarted, 2);
  const Bytes second = ReadFileBytes(PathOf("record.txt.second"));
  EXPECT_EQ(std::string(second.begin(), second.end()), "read me\r\n")
      << "the second stage did not read the stored file, or ran after the launcher";
}

TEST_F(DeployE2eTest, AFileHeldOutsideTheProgramStaysScheduledAndOnlyIt) {
  // Another process, not one of the program's (a scanner, say), holds the extracted
  // readme.txt when the program ends: it stays, scheduled for deletion at the next
  // restart with its directory after it; the rest is removed and nothing else of the run
  // is scheduled.
  WriteLauncher();
  const std::string release = PathOf("release");
  LaunchSetup setup = Setup();
  setup.variables = {{"STAGELIFT_RECORD_HOLD", release}, {"STAGELIFT_EXIT_CODE", "1641"}};
  LauncherProcess process;
  std::string error;
  ASSERT_TRUE(process.Start(setup, error)) << error;
  const std::string running = PathOf("record.txt.running");
  for (int i = 0; i < 600 && !Exists(running); ++i) Sleep(50);
  ASSERT_TRUE(Exists(running)) << "the program did not start";
  const std::vector<std::string> entries = EntriesOf(tempDir_);
  ASSERT_EQ(entries.size(), 1u);
  const std::string workDir = tempDir_ + entries[0] + "\\";
  const std::string shortWorkDir = ShortPathOf(workDir);
  const std::string shortReadme = ShortPathOf(workDir + "readme.txt");
  ScopedFile holder(CreateFileA((workDir + "readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.IsValid());
  ASSERT_TRUE(WriteFileBytes(release, BytesOf("go")));
  const LaunchOutcome outcome = process.Finish();
  EXPECT_EQ(outcome.exitCode, 1641u);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(EntriesOf(workDir), std::vector<std::string>{"readme.txt"});
  EXPECT_EQ(ScheduledInTemp(), (std::vector<std::string>{shortReadme, shortWorkDir}));
}

TEST_F(DeployE2eTest, TheLaunchersOwnFailuresEndWithTheirCodes) {
  // Another copy holding the instance name: nothing runs. A damaged payload: the box,
  // then its code.
  WriteLauncher();
  {
    ScopedKernelHandle event(CreateEventA(nullptr, FALSE, FALSE, InstanceName));
    ASSERT_TRUE(event.IsValid());
    const LaunchOutcome outcome = RunLauncher(Setup("/quiet"));
    ExpectEndedAndCleanedUp(outcome, LaunchFailureExitCode(LaunchFailure::AnotherCopy));
    EXPECT_EQ(outcome.processesStarted, 0);
  }
  WriteLauncher(true, {StoredRow("setup.exe", recorder_), DamagedRow()});
  const LaunchOutcome outcome = RunLauncher(Setup("/quiet"));
  ASSERT_NO_FATAL_FAILURE(
      ExpectFailureMessage(outcome, LaunchFailureExitCode(LaunchFailure::DamagedPayload)));
  EXPECT_EQ(outcome.processesStarted, 0);
  EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the file extracted before stays";
  EXPECT_EQ(ScheduledInTemp(), std::vector<std::string>()) << "left for the restart";
}

TEST_F(DeployE2eTest, NoFailureBoxOnAWindowStationNobodySees) {
  // A box there would wait for a click that never comes: every launcher, with the options
  // or without, ends at once; the one that waits says why in its code.
  HiddenStation station;
  ASSERT_TRUE(station.Make(L"StageliftHidden")) << GetLastError();
  for (bool options : {true, false}) {
    SCOPED_TRACE(options ? "with the options" : "without them");
    WriteLauncher(options, {StoredRow("setup.exe", recorder_), DamagedRow()});
    LaunchSetup setup = Setup("/quiet");
    setup.desktop = "StageliftHidden\\Deploy";
    const LaunchOutcome outcome = RunLauncher(setup, 30000);
    ASSERT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited) << "the launcher waits for a click on a box nobody sees";
    EXPECT_EQ(outcome.exitCode,
              options ? LaunchFailureExitCode(LaunchFailure::DamagedPayload) : 0u);
    EXPECT_TRUE(outcome.windows.empty());
    EXPECT_EQ(outcome.processesStarted, 0);
  }
}

TEST_F(DeployE2eTest, StartWaitInABatchFileGivesTheProgramsCode) {
  // As an administrator's script runs it: start "" /wait, then %ERRORLEVEL%.
  WriteLauncher();
  const std::string script = PathOf("deploy.cmd");
  const std::string result = PathOf("errorlevel.txt");
  ASSERT_TRUE(WriteFileBytes(script, BytesOf("@start \"\" /wait \"%~1\" /quiet\r\n"
                                             "@echo %ERRORLEVEL%>\"%~2\"\r\n")));
  char system[MAX_PATH];
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_TRUE(length != 0 && length < MAX_PATH);
  LaunchSetup setup = Setup();
  setup.program = std::string(system) + "\\cmd.exe";
  setup.commandLine =
      "cmd.exe /d /c call \"" + script + "\" \"" + launcher_ + "\" \"" + result + "\"";
  setup.variables = {{"STAGELIFT_EXIT_CODE", "3010"}};
  // The interpreter's own exit code is its business; the line it wrote is the test's.
  const LaunchOutcome outcome = RunLauncher(setup);
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_TRUE(EntriesOf(tempDir_).empty()) << "the work directory is still there";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadFileBytes(result).data()),
                        ReadFileBytes(result).size()),
            "3010\r\n");
  ExpectCommandLine("/quiet", launcher_);
}

}  // namespace
