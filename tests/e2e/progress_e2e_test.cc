// The launcher packed with its progress window (--progress), run under Wine as a user
// runs it: a long extraction shows the window with the vendor's title and text, read off
// the screen, its bar moves, and it closes before the program starts; a cancel by the
// button, the keyboard or the window's closing starts nothing and leaves nothing; a short
// extraction, and one on a window station nobody sees, show nothing.
//
// The long extraction is the test copy of the launcher whose writes sleep after each piece
// (e2e_slow_installer, slow_writes.cc), so that it takes seconds whatever the machine.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <utility>
#include <vector>

#include "bootstrap/launch_failure.h"
#include "e2e/hidden_station.h"
#include "e2e/launcher_folder.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "image/branding.h"
#include "support/win/pending_renames.h"

namespace {

const char ClassName[] = "StageliftProgress";
const char Caption[] = "Acme Setup 2.5";
const char ProgressText[] = "Acme Setup wird vorbereitet – einen Moment, bitte…";
const char OwnText[] = "Preparing the installation…";
constexpr uint32_t Piece = 1u << 20;  // ExtractionWritePiece

// A file of `mebibytes` MiB of zeros: quick to pack, as slow to write as any.
RawRow ZerosRow(const std::string& name, uint32_t mebibytes) {
  return StoredRow(name, Bytes(static_cast<size_t>(mebibytes) * Piece, 0));
}

struct Window {
  HWND handle = nullptr;
  HWND bar = nullptr;
  HWND button = nullptr;
};

// The launcher's progress window, found by its class.
Window FindProgressWindow() {
  Window window;
  window.handle = FindWindowA(ClassName, nullptr);
  if (window.handle == nullptr) return window;
  window.bar = FindWindowExA(window.handle, nullptr, PROGRESS_CLASSA, nullptr);
  window.button = FindWindowExA(window.handle, nullptr, "Button", nullptr);
  return window;
}

int BarPosition(HWND bar) {
  DWORD_PTR position = 0;
  SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position);
  return static_cast<int>(position);
}

std::string TextOf(HWND window) {
  char text[256] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

BOOL CALLBACK NoteProgressWindow(HWND window, LPARAM found) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (strcmp(name, ClassName) == 0) *reinterpret_cast<bool*>(found) = true;
  return TRUE;
}

// Whether a window of the progress window's class is on `desktop`, shown or not.
bool HoldsProgressWindow(HDESK desktop) {
  bool found = false;
  EnumDesktopWindows(desktop, NoteProgressWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

class ProgressE2eTest : public LauncherFolderTest {
 protected:
  // Writes the launcher: `installer` (the slow copy unless told) branded with the
  // vendor's caption and progress text and the progress window (`progress`), `wait` when
  // asked, then a payload of `rows` (when none: 24 MiB of data and the recorder).
  void WriteLauncher(bool progress = true, bool wait = false, std::vector<RawRow> rows = {},
                     const std::string& installer = SlowInstallerExePath()) {
    if (rows.empty()) rows = {ZerosRow("data.bin", 24), StoredRow("setup.exe", recorder_)};
    Branding branding;
    branding.vendor.instanceName = "Acme Progress Test";
    branding.vendor.progress = progress;
    branding.vendor.wait = wait;
    VendorLanguageTexts texts;
    texts.caption = Caption;
    texts.progress = ProgressText;
    branding.vendor.texts = {texts};
    WriteBrandedLauncher(ReadFileBytes(installer), branding, rows);
  }

  // Each mebibyte written sleeps `delayMs`.
  LaunchSetup Setup(int delayMs = 150) const {
    LaunchSetup setup = LauncherFolderTest::Setup();
    setup.variables = {{"STAGELIFT_WRITE_DELAY_MS", std::to_string(delayMs)}};
    return setup;
  }

  bool ProgramRan() const { return Exists(PathOf("record.txt")); }
};

TEST_F(ProgressE2eTest, ALongExtractionShowsTheWindowUntilItEndsThenStartsTheProgram) {
  // The vendor's title and text, read off the screen; the bar moves; the window is centred
  // on the work area; it is gone before the program starts.
  // 24 MiB at 300 ms each: seven seconds, time enough to read the window on a loaded machine.
  WriteLauncher();
  LaunchSetup setup = Setup(300);
  setup.screenshotPath = ArtifactDirectory() + "progress-window.bmp";
  LauncherProcess launcher;
  std::string error;
  ASSERT_TRUE(launcher.Start(setup, error)) << error;
  ShownWindow shown;
  ASSERT_TRUE(launcher.WaitForWindow(20000, shown)) << "no window for a long extraction";
  EXPECT_EQ(shown.className, ClassName);
  EXPECT_EQ(shown.caption, Caption);
  EXPECT_EQ(shown.text, ProgressText);
  EXPECT_FALSE(shown.screenshotBlank) << "the window was drawn";
  EXPECT_GT(shown.screenshotColours, 2);

  Window window = FindProgressWindow();
  ASSERT_NE(window.handle, nullptr);
  ASSERT_NE(window.bar, nullptr);
  ASSERT_NE(window.button, nullptr);
  EXPECT_EQ(TextOf(window.button), "Cancel");
  EXPECT_EQ(GetDlgCtrlID(window.button), IDCANCEL);
  RECT work = {};
  RECT placed = {};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  ASSERT_TRUE(GetWindowRect(window.handle, &placed));
  EXPECT_NEAR((placed.left + placed.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((placed.top + placed.bottom) / 2, (work.top + work.bottom) / 2, 1);

  // The bar moves while the pieces are written.
  const int first = BarPosition(window.bar);
  int later = first;
  for (int i = 0; i < 100 && later == first && IsWindow(window.handle); ++i) {
    Sleep(50);
    later = BarPosition(window.bar);
  }
  EXPECT_GT(later, first);
  EXPECT_LE(later, 1000);

  // Until the window is gone the program has not run: the record is looked for first, so
  // a record seen while the window is still there was written while it was.
  bool startedUnderTheWindow = false;
  for (int i = 0; i < 3000; ++i) {
    const bool ran = ProgramRan();
    if (!IsWindow(window.handle)) break;
    startedUnderTheWindow = startedUnderTheWindow || ran;
    Sleep(10);
  }
  EXPECT_FALSE(IsWindow(window.handle)) << "the window stays after the extraction";
  EXPECT_FALSE(startedUnderTheWindow) << "the program started while the window was up";

  const LaunchOutcome outcome = launcher.Finish();
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.processesStarted, 1);
  EXPECT_EQ(outcome.windows.size(), 1u);
  EXPECT_TRUE(ProgramRan());
}

TEST_F(ProgressE2eTest, TheLaunchersOwnTitleAndTextWithoutTheVendors) {
  // A launcher packed with the window and no texts: "Installer" and its own line.
  Bytes image = ReadFileBytes(SlowInstallerExePath());
  Branding branding;
  branding.vendor.progress = true;
  branding.vendor.instanceName = "Acme Progress Test";
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
  Bytes payload = RawPayload(static_cast<uint32_t>(image.size()),
                             {ZerosRow("data.bin", 16), StoredRow("setup.exe", recorder_)});
  image.insert(image.end(), payload.begin(), payload.end());
  ASSERT_TRUE(WriteFileBytes(launcher_, image));
  LauncherProcess launcher;
  ASSERT_TRUE(launcher.Start(Setup(250), error)) << error;
  ShownWindow shown;
  ASSERT_TRUE(launcher.WaitForWindow(20000, shown));
  EXPECT_EQ(shown.caption, "Installer");
  EXPECT_EQ(shown.text, OwnText);
  // Left alone, the window goes with the extraction and the program starts.
  Window window = FindProgressWindow();
  for (int i = 0; i < 600 && IsWindow(window.handle); ++i) Sleep(50);
  const LaunchOutcome outcome = launcher.Finish();
  EXPECT_EQ(outcome.processesStarted, 1);
}

TEST_F(ProgressE2eTest, CancelStartsNothingAndLeavesNothing) {
  // Each way to cancel, with the wait (1602) and without it (0): the launcher ends well
  // before the extraction would have, starts nothing, and the work directory is gone.
  enum class Way { Button, Escape, Enter, Close };
  static const struct {
    const char* what;
    Way way;
  } ways[] = {
      {"the Cancel button", Way::Button},
      {"Esc", Way::Escape},
      {"Enter", Way::Enter},
      {"closing the window", Way::Close},
  };
  for (const auto& way : ways) {
    for (bool wait : {true, false}) {
      SCOPED_TRACE(std::string(way.what) + (wait ? ", with the wait" : ", without it"));
      // 64 MiB at 200 ms each: some thirteen seconds if nobody cancels.
      WriteLauncher(true, wait, {ZerosRow("data.bin", 64), StoredRow("setup.exe", recorder_)});
      LauncherProcess launcher;
      std::string error;
      ASSERT_TRUE(launcher.Start(Setup(200), error)) << error;
      ShownWindow shown;
      ASSERT_TRUE(launcher.WaitForWindow(20000, shown));
      Window window = FindProgressWindow();
      ASSERT_NE(window.button, nullptr);
      const DWORD cancelled = GetTickCount();
      switch (way.way) {
        case Way::Button:
          PostMessageA(window.button, BM_CLICK, 0, 0);
          break;
        case Way::Escape:
          PostMessageA(window.button, WM_KEYDOWN, VK_ESCAPE, 0);
          break;
        case Way::Enter:
          PostMessageA(window.button, WM_KEYDOWN, VK_RETURN, 0);
          break;
        case Way::Close:
          PostMessageA(window.handle, WM_CLOSE, 0, 0);
          break;
      }
      const LaunchOutcome outcome = launcher.Finish(30000);
      const DWORD took = GetTickCount() - cancelled;
      ASSERT_EQ(outcome.error, "");
      EXPECT_TRUE(outcome.exited);
      EXPECT_LT(took, 10000u) << "the extraction went on after the cancel";
      EXPECT_EQ(outcome.exitCode, wait ? LaunchFailureExitCode(LaunchFailure::Cancelled) : 0u);
      EXPECT_EQ(outcome.exitCode, wait ? 1602u : 0u);
      EXPECT_EQ(outcome.processesStarted, 0);
      EXPECT_EQ(outcome.windows.size(), 1u) << "a box after the cancel";
      EXPECT_FALSE(ProgramRan());
      EXPECT_EQ(EntriesOf(tempDir_), std::vector<std::string>()) << "the work directory stays";
      EXPECT_EQ(RestartRequestsUnder(tempDir_), std::vector<std::string>())
          << "left for the restart";
    }
  }
}

TEST_F(ProgressE2eTest, ACancelStopsRowsDecodedSideBySide) {
  // Rows of the xz codec are read ahead and decoded on the decoding threads while the
  // earlier ones are written: a cancel there ends the launcher as promptly, with nothing
  // left and nothing started.
  std::vector<PackItem> items;
  for (int i = 0; i < 8; ++i) {
    items.push_back({"part" + std::to_string(i) + ".bin", Bytes(size_t{4} << 20, 0)});
  }
  items.push_back({"setup.exe", recorder_});
  PayloadSettings settings;
  settings.codec = Codec::Xz;
  settings.level = 1;
  Bytes image = ReadFileBytes(SlowInstallerExePath());
  Branding branding;
  branding.vendor.instanceName = "Acme Progress Test";
  branding.vendor.progress = true;
  branding.vendor.wait = true;
  std::string error;
  ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
  Bytes payload;
  ASSERT_TRUE(BuildPayloadWithSettings(static_cast<uint32_t>(image.size()), items, settings,
                                       payload, error))
      << error;
  image.insert(image.end(), payload.begin(), payload.end());
  ASSERT_TRUE(WriteFileBytes(launcher_, image));
  LauncherProcess launcher;
  ASSERT_TRUE(launcher.Start(Setup(200), error)) << error;
  ShownWindow shown;
  ASSERT_TRUE(launcher.WaitForWindow(20000, shown));
  Window window = FindProgressWindow();
  ASSERT_NE(window.button, nullptr);
  // Some rows written first, so that later ones are in flight on the threads.
  for (int i = 0; i < 100 && IsWindow(window.handle) && BarPosition(window.bar) < 200; ++i) {
    Sleep(50);
  }
  PostMessageA(window.button, BM_CLICK, 0, 0);
  const LaunchOutcome outcome = launcher.Finish(30000);
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 1602u);
  EXPECT_EQ(outcome.processesStarted, 0);
  EXPECT_EQ(EntriesOf(tempDir_), std::vector<std::string>()) << "the work directory stays";
}

TEST_F(ProgressE2eTest, AFailureAfterTheWindowShowsTheBoxOnceTheWindowIsGone) {
  // A damaged row behind a long one: the window goes with the extraction, then the
  // failure box comes, alone; nothing is started.
  RawRow damaged = StoredRow("notes.txt", BytesOf("notes\r\n"));
  damaged.stored.back() ^= 1;
  WriteLauncher(true, false,
                {ZerosRow("data.bin", 24), damaged, StoredRow("setup.exe", recorder_)});
  LauncherProcess launcher;
  std::string error;
  ASSERT_TRUE(launcher.Start(Setup(100), error)) << error;
  ShownWindow shown;
  ASSERT_TRUE(launcher.WaitForWindow(20000, shown));
  EXPECT_EQ(shown.className, ClassName);
  Window window = FindProgressWindow();
  ShownWindow box;
  ASSERT_TRUE(launcher.WaitForWindow(20000, box)) << "no failure box";
  EXPECT_FALSE(IsWindow(window.handle)) << "the box came while the window was up";
  EXPECT_EQ(box.className, "#32770");
  EXPECT_EQ(box.caption, Caption);
  const LaunchOutcome outcome = launcher.Finish();
  EXPECT_EQ(outcome.windows.size(), 2u);
  EXPECT_EQ(outcome.processesStarted, 0);
  EXPECT_FALSE(ProgramRan());
}

TEST_F(ProgressE2eTest, AShortExtractionShowsNothing) {
  // The real launcher with a small payload: done long before half a second, no window.
  WriteLauncher(
      true, false,
      {StoredRow("readme.txt", BytesOf("read me\r\n")), StoredRow("setup.exe", recorder_)},
      InstallerExePath());
  const LaunchOutcome outcome = RunLauncher(Setup());
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.processesStarted, 1);
  EXPECT_TRUE(ProgramRan());
}

TEST_F(ProgressE2eTest, WithoutTheOptionALongExtractionShowsNothing) {
  // The same slow extraction without --progress: no window, as the launcher always was.
  WriteLauncher(false);
  const LaunchOutcome outcome = RunLauncher(Setup(100));
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.processesStarted, 1);
}

TEST_F(ProgressE2eTest, NoWindowWhenASilentSwitchIsGiven) {
  // A silent run has nobody to look at the window: given one of the vendor's switches
  // (letter case counts), the launcher extracts without it; given another argument, it
  // shows it.
  static const struct {
    const char* arguments;
    bool shown;
  } cases[] = {
      {"/S", false},
      {"/norestart \"/VERYSILENT\"", false},
      {"/s", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    Bytes image = ReadFileBytes(SlowInstallerExePath());
    Branding branding;
    branding.vendor.instanceName = "Acme Progress Test";
    branding.vendor.progress = true;
    branding.vendor.silentSwitches = {"/S", "/VERYSILENT"};
    std::string error;
    ASSERT_TRUE(ApplyBranding(branding, {}, image, error)) << error;
    Bytes payload = RawPayload(static_cast<uint32_t>(image.size()),
                               {ZerosRow("data.bin", 24), StoredRow("setup.exe", recorder_)});
    image.insert(image.end(), payload.begin(), payload.end());
    ASSERT_TRUE(WriteFileBytes(launcher_, image));
    LaunchSetup setup = Setup(100);
    setup.arguments = c.arguments;
    LauncherProcess launcher;
    ASSERT_TRUE(launcher.Start(setup, error)) << error;
    ShownWindow shown;
    EXPECT_EQ(launcher.WaitForWindow(20000, shown), c.shown);
    if (c.shown) {
      Window window = FindProgressWindow();
      for (int i = 0; i < 600 && IsWindow(window.handle); ++i) Sleep(50);
    }
    const LaunchOutcome outcome = launcher.Finish();
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_EQ(outcome.processesStarted, 1);
    DeleteFileA(PathOf("record.txt").c_str());
  }
}

TEST_F(ProgressE2eTest, NoWindowOnAWindowStationNobodySees) {
  // A deployment tool's own station: the extraction runs its course without a window
  // (none is even made on that station's desktop) and the program starts.
  HiddenStation station;
  ASSERT_TRUE(station.Make(L"StageliftProgressHidden")) << GetLastError();
  WriteLauncher(true, true, {ZerosRow("data.bin", 16), StoredRow("setup.exe", recorder_)});
  LaunchSetup setup = Setup(100);
  setup.desktop = "StageliftProgressHidden\\Deploy";
  LauncherProcess launcher;
  std::string error;
  ASSERT_TRUE(launcher.Start(setup, error)) << error;
  bool windowMade = false;
  while (launcher.Running()) {
    windowMade = windowMade || HoldsProgressWindow(station.desktop());
    Sleep(50);
  }
  const LaunchOutcome outcome = launcher.Finish();
  ASSERT_EQ(outcome.error, "");
  EXPECT_FALSE(windowMade);
  EXPECT_TRUE(outcome.windows.empty());
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(outcome.processesStarted, 1);
}

}  // namespace
