// Libraries planted beside the launcher. A launcher usually sits in a downloads folder
// and runs as administrator, so a library that a drive-by download put there under a
// system library's name would run elevated if the launcher, or a system library on its
// behalf, loaded it by name. Every planted library here is a marker: loading it leaves
// "<name>.loaded" in a folder of the test's and fails. CTest runs this program with
// WINEDLLOVERRIDES set to "n,b" for each name, so that Wine looks beside the program first,
// as Windows does for a library that is not one of its known ones.
//
// The control programs show that the markers are found: one loads each by name, one
// shows a message box as the launcher once did. The launcher, started as Explorer starts
// it (its folder the current directory), loads none of them, neither while it shows its
// failure message, nor when it extracts and starts a good payload, nor while it shows its
// progress window (comctl32's bar among them).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "image/branding.h"
#include "support/win/scratch_directory.h"

namespace {

const char* const PlantedNames[] = {
    "version", "uxtheme", "dwmapi",  "cryptbase", "comctl32", "msimg32",  "winmm",  "dbghelp",
    "userenv", "profapi", "propsys", "sspicli",   "secur32",  "wtsapi32", "oleacc",
};

class PlantedLibraryTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    for (const char* sub : {"Downloads", "tmp", "markers"}) {
      ASSERT_TRUE(CreateDirectoryA(PathOf(sub).c_str(), nullptr));
    }
    const std::string marker = WindowsPath(STAGELIFT_E2E_PLANTED_MARKER);
    for (const char* name : PlantedNames) {
      ASSERT_TRUE(CopyFileA(marker.c_str(), Downloads(std::string(name) + ".dll").c_str(), TRUE))
          << name;
    }
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_MARKERS", PathOf("markers").c_str()));
  }

  void TearDown() override {
    SetEnvironmentVariableA("STAGELIFT_MARKERS", nullptr);
    ScratchDirectory::TearDown();
  }

  std::string Downloads(const std::string& name) const { return PathOf("Downloads\\" + name); }

  // Runs `program`, saved in the downloads folder, from there, and dismisses its boxes.
  LaunchOutcome Run(const std::string& program, const std::string& arguments = "") const {
    LaunchSetup setup;
    setup.program = Downloads(program);
    setup.arguments = arguments;
    setup.currentDirectory = PathOf("Downloads");
    setup.tempDirectory = PathOf("tmp\\");
    setup.recordPath = PathOf("record.txt");
    LaunchOutcome outcome = RunLauncher(setup);
    EXPECT_EQ(outcome.error, "");
    EXPECT_TRUE(outcome.exited);
    return outcome;
  }

  // The markers left so far, as "<name>.dll.loaded".
  std::vector<std::string> Loaded() const { return EntriesOf(PathOf("markers\\")); }

  // Saves the control program `built` as "probe.exe" in the downloads folder.
  void CopyProbe(const char* built) const {
    ASSERT_TRUE(CopyFileA(WindowsPath(built).c_str(), Downloads("probe.exe").c_str(), TRUE));
  }
};

TEST_F(PlantedLibraryTest, EveryMarkerLoadsForAProgramThatLoadsItByName) {
  // Each planted name, loaded by name from a program in the same folder, is the marker.
  CopyProbe(STAGELIFT_E2E_PLANTED_LOADER);
  std::string names;
  std::vector<std::string> expected;
  for (const char* name : PlantedNames) {
    names += std::string(name) + ".dll ";
    expected.push_back(std::string(name) + ".dll.loaded");
  }
  Run("probe.exe", names);
  std::vector<std::string> loaded = Loaded();
  std::sort(loaded.begin(), loaded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(loaded, expected);
}

TEST_F(PlantedLibraryTest, AThemedMessageBoxLoadsAMarkerDespiteTheRestrictedSearch) {
  // A program that restricts the library search to the system directory and loads USER32
  // from there still has a planted library loaded when it shows a box with common
  // controls 6: the hole the launcher must not have.
  CopyProbe(STAGELIFT_E2E_PLANTED_BOX);
  Run("probe.exe", "box");
  EXPECT_FALSE(Loaded().empty());
}

TEST_F(PlantedLibraryTest, TheFailureMessageLoadsNoPlantedLibrary) {
  // A download cut short or damaged (here: the stored stream's checksum is wrong) shows
  // the one message; no planted library is loaded on the way.
  RawRow damaged = StoredRow("my setup.exe", ReadFileBytes(RecorderExePath()));
  damaged.stored.back() ^= 1;
  ASSERT_TRUE(WriteFileBytes(Downloads("Setup.exe"), RawSetupImage({damaged})));
  LaunchOutcome outcome = Run("Setup.exe");
  ExpectFailureMessage(outcome);
  EXPECT_EQ(outcome.processesStarted, 0);
  EXPECT_EQ(Loaded(), std::vector<std::string>());
}

TEST_F(PlantedLibraryTest, AGoodPayloadLoadsNoPlantedLibrary) {
  // Extracting and starting the program loads no planted library either.
  Bytes image;
  std::string error;
  ASSERT_TRUE(MakeSetupImage(
      {{"my setup.exe", ReadFileBytes(RecorderExePath())}, {"readme.txt", BytesOf("read me\r\n")}},
      image, error))
      << error;
  ASSERT_TRUE(WriteFileBytes(Downloads("Setup.exe"), image));
  LaunchOutcome outcome = Run("Setup.exe");
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.processesStarted, 1);
  Record record;
  EXPECT_TRUE(ReadRecord(PathOf("record.txt"), record)) << "the program did not run";
  EXPECT_EQ(Loaded(), std::vector<std::string>());
}

TEST_F(PlantedLibraryTest, TheProgressWindowLoadsNoPlantedLibrary) {
  // The window's USER32, GDI32 and comctl32 come from the system folder, and the classic
  // controls load no theme library: the launcher with slow writes shows its window for
  // seconds beside planted copies of comctl32.dll and uxtheme.dll.
  Bytes image = ReadFileBytes(SlowInstallerExePath());
  Branding branding;
  branding.vendor.progress = true;
  branding.vendor.instanceName = "Acme Planted Test";
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
  Bytes payload = RawPayload(static_cast<uint32_t>(image.size()),
                             {StoredRow("data.bin", Bytes(size_t{24} << 20, 0)),
                              StoredRow("my setup.exe", ReadFileBytes(RecorderExePath()))});
  image.insert(image.end(), payload.begin(), payload.end());
  ASSERT_TRUE(WriteFileBytes(Downloads("Setup.exe"), image));
  LaunchSetup setup;
  setup.program = Downloads("Setup.exe");
  setup.currentDirectory = PathOf("Downloads");
  setup.tempDirectory = PathOf("tmp\\");
  setup.recordPath = PathOf("record.txt");
  setup.variables = {{"STAGELIFT_WRITE_DELAY_MS", "100"}};
  LauncherProcess launcher;
  ASSERT_TRUE(launcher.Start(setup, error)) << error;
  ShownWindow shown;
  ASSERT_TRUE(launcher.WaitForWindow(20000, shown)) << "the window was not shown";
  EXPECT_EQ(shown.className, "StageliftProgress");
  HWND window = FindWindowA("StageliftProgress", nullptr);
  for (int i = 0; i < 600 && IsWindow(window); ++i) Sleep(50);
  const LaunchOutcome outcome = launcher.Finish();
  EXPECT_EQ(outcome.processesStarted, 1);
  EXPECT_EQ(Loaded(), std::vector<std::string>());
}

}  // namespace
