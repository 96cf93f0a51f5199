// The launch sequence's last step: starting the extracted program, with the shell's
// elevation prompt as the fallback for a program that needs administrator rights.
#ifndef STAGELIFT_BOOTSTRAP_START_PROGRAM_H_
#define STAGELIFT_BOOTSTRAP_START_PROGRAM_H_

#include <windows.h>
// After windows.h, whose types it uses: only SHELLEXECUTEINFOA is taken from it.
#include <shellapi.h>

// What CreateProcessA fails with for a program that needs elevation; mingw-w64's
// winerror.h does not define it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

// Starts `programPath` with the command line
// "\"<programPath>\" --path=\"<launcherPath>\"" in the launcher's own current directory
// through CreateProcessA, and does not wait for it. When CreateProcessA fails with
// ERROR_ELEVATION_REQUIRED (the program's manifest asks for administrator rights, which
// the launcher, run at a lower level, does not hold), it starts the same file with the
// same parameters in the same current directory through ShellExecuteExA and the "runas"
// verb, so the user is asked to allow it; SHELL32 is loaded for that call only.
//
// True when the program was started either way. False when the command line does not
// fit, when CreateProcessA fails for another reason, or when the shell cannot start it
// or the user declines; nothing is shown then, and nothing was started.
bool StartProgram(const char* programPath, const char* launcherPath);

// Tests stand in for CreateProcessA, to make it fail as Windows does for a program that
// needs elevation (Wine starts such programs at any level), and for SHELL32's
// ShellExecuteExA, to see what it is asked. A null function is the system's own.
using CreateProcessFunction = BOOL(WINAPI*)(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR,
                                            LPSTARTUPINFOA, LPPROCESS_INFORMATION);
using ShellExecuteExFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);
class ScopedStartFunctionsForTesting {
 public:
  ScopedStartFunctionsForTesting(CreateProcessFunction createProcess,
                                 ShellExecuteExFunction shellExecuteEx);
  ~ScopedStartFunctionsForTesting();

  ScopedStartFunctionsForTesting(const ScopedStartFunctionsForTesting&) = delete;
  ScopedStartFunctionsForTesting& operator=(const ScopedStartFunctionsForTesting&) = delete;

 private:
  CreateProcessFunction previousCreateProcess_;
  ShellExecuteExFunction previousShellExecuteEx_;
};

#endif  // STAGELIFT_BOOTSTRAP_START_PROGRAM_H_
