// The end-to-end tests' harness: it starts a launcher the way a user's double click
// would, in a chosen current directory and with a chosen temporary folder, watches the
// top-level windows its process shows (the failure message is a dialog of class
// "#32770" captioned "Installer"), reads and photographs each, dismisses it, and waits
// for the launcher and every process it started to end.
//
// The launcher runs in a job object, so that the harness knows how many programs the
// launcher started, can wait until they have ended (the recorder has then written its
// record), and can end them all when a run hangs.
#ifndef STAGELIFT_TESTS_E2E_LAUNCHER_HARNESS_H_
#define STAGELIFT_TESTS_E2E_LAUNCHER_HARNESS_H_

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct LaunchSetup {
  std::string program;           // the launcher's full path
  std::string arguments;         // appended after the quoted program; the launcher takes none
  std::string currentDirectory;  // the launcher's current directory
  std::string tempDirectory;     // TMP and TEMP, so GetTempPathA gives exactly this folder
  std::string recordPath;        // STAGELIFT_RECORD, where the recorder writes
  std::string screenshotPath;    // when set, the first window is saved here as a BMP file;
                                 // later ones get "-2", "-3", ... before the extension
  std::string commandLine;       // when set, the whole command line as it stands, in place
                                 // of the quoted program and `arguments`
  std::vector<std::pair<std::string, std::string>> variables;  // more environment variables
  std::string desktop;  // STARTUPINFO.lpDesktop ("station\\desktop"); empty: the harness's
};

// One top-level window that the launcher's process showed.
struct ShownWindow {
  std::string className;
  std::string caption;
  std::string text;             // the message box's text (its static control of id 0xFFFF)
  bool hasIcon = false;         // a visible icon control holding an icon
  std::string iconKind;         // "error", "warning", "information" or "question" when the
                                // icon's pixels match the system's icon of that kind
  std::string screenshot;       // the BMP file written, when one was asked for
  bool screenshotBlank = true;  // the captured pixels were all black, or were not captured
  int screenshotColours = 0;    // distinct colours seen in the capture, up to 1000
};

struct LaunchOutcome {
  std::string error;                  // what went wrong in the harness itself; empty when nothing
  bool exited = false;                // the launcher ended within the bound
  DWORD exitCode = 0;                 // its exit code, when it ended
  bool childrenEnded = false;         // every process it started had ended within the bound
  int processesStarted = -1;          // how many processes the launcher started (-1: unknown)
  std::vector<std::string> programs;  // the image of each started process the harness saw
  std::vector<ShownWindow> windows;   // every visible top-level window, in order of appearance
};

// One launcher process under the harness's watch. Destroying it ends whatever still runs.
class LauncherProcess {
 public:
  LauncherProcess() = default;
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // Starts the launcher. False with the reason in `error` when it could not be started.
  bool Start(const LaunchSetup& setup, std::string& error);

  // Waits up to `timeoutMs` for the process to show a window, which is recorded and left
  // up. False when the process ended first or the time ran out.
  bool WaitForWindow(DWORD timeoutMs, ShownWindow& window);

  // Whether the launcher itself is still running.
  bool Running() const;

  // Dismisses every window as it appears (those left up by WaitForWindow first) and waits
  // up to `timeoutMs` for the launcher and everything it started to end; what still runs
  // then is ended. The outcome lists every window seen since Start.
  LaunchOutcome Finish(DWORD timeoutMs = 60000);

 private:
  // Records the windows not seen before; dismisses every one still up when `dismiss`.
  void Poll(bool dismiss);
  void Inspect(HWND window);
  void TerminateAll();
  // Records the image of every process in the job not seen before.
  void CatchPrograms();
  bool QueryJob(int& total, int& active) const;

  LaunchSetup setup_;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  DWORD processId_ = 0;
  std::vector<HWND> seen_;
  std::vector<std::pair<HWND, DWORD>> dismissedAt_;
  std::vector<ShownWindow> windows_;
  std::vector<DWORD> programIds_;
  std::vector<std::string> programs_;
  std::string error_;
};

// Starts the launcher, dismisses every window it shows and waits for the end.
LaunchOutcome RunLauncher(const LaunchSetup& setup, DWORD timeoutMs = 60000);

// What the recorder wrote: how it was started.
struct Record {
  std::string commandLine;
  std::string currentDirectory;
  std::string modulePath;
};

// Reads the recorder's file. False when there is none or it is not three lines.
bool ReadRecord(const std::string& path, Record& record);

// The launcher's own failure message.
inline constexpr char FailureText[] =
    "Sorry, the installer was unable to start up. You may be out of hard drive space.";

// Checks that the launcher showed its own failure message and nothing else (the dialog
// captioned "Installer" with that text and the error icon), then ended with `exitCode`
// (0 for a launcher that does not wait). Call it as ASSERT_NO_FATAL_FAILURE(...) to look
// at outcome.windows[0] after it.
void ExpectFailureMessage(const LaunchOutcome& outcome, DWORD exitCode = 0);

#endif  // STAGELIFT_TESTS_E2E_LAUNCHER_HARNESS_H_
