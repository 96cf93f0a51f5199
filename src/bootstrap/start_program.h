// The launch sequence's last step: starting the extracted program, with the shell's
// elevation prompt as the fallback for a program that needs administrator rights.
#ifndef STAGELIFT_BOOTSTRAP_START_PROGRAM_H_
#define STAGELIFT_BOOTSTRAP_START_PROGRAM_H_

#include <windows.h>
// After windows.h, whose types it uses: only SHELLEXECUTEINFOW is taken from it.
#include <shellapi.h>

#include "bootstrap/launch_failure.h"
#include "format/program_choice.h"
#include "fs/scoped_handle.h"

// What CreateProcessW fails with for a program that needs elevation; mingw-w64's
// winerror.h does not define it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

// Starts `programPath` with the command line ComposeProgramCommandLine makes of it,
// `launcherPath` and `arguments` (null: none) in the launcher's own current directory
// through CreateProcessW; both paths are narrow, in the ANSI code page, and are widened
// for it. When CreateProcessW fails with ERROR_ELEVATION_REQUIRED (the program's manifest
// asks for administrator rights, which the launcher, run at a lower level, does not hold),
// it starts the same file with the same parameters in the same current directory through
// ShellExecuteExW and the "runas" verb, so the user is asked to allow it; SHELL32 is loaded
// for that call only. The command line may have up to CommandLineCapacity units.
//
// When `process` is not null, it receives the started program's process handle (the
// elevated start asks the shell for it), so that the caller can wait for it; otherwise
// nothing of the program is kept. When `job` is not null, the program is assigned to it:
// the plain start creates it suspended and lets it run only once it is assigned, so
// that every process it starts belongs to the job; the elevated start, which the shell
// hands back running, assigns it at once and adopts what it started before
// (AdoptEarlyDescendants). A program that cannot be assigned (the launcher's own job
// takes no job inside it, as before Windows 8) runs all the same, outside the job.
//
// With `kind` Msi, `programPath` is a Windows Installer package: what is started is the
// system folder's msiexec.exe (GetSystemDirectoryW, never a search), with the command
// line ComposeMsiCommandLine makes, both ways alike.
//
// LaunchFailure::None when the program was started either way. CommandLineTooLong when
// the command line does not fit (nothing is tried then), ElevationDeclined when the user
// declines the prompt, ProgramNotStarted when a path cannot be widened, memory is short,
// CreateProcessW fails for another reason, or the shell cannot start it. Nothing is shown
// then, nothing was started and `process` holds nothing.
LaunchFailure StartProgram(const char* programPath, const char* launcherPath,
                           const wchar_t* arguments, ScopedKernelHandle* process,
                           HANDLE job = nullptr, ProgramKind kind = ProgramKind::Exe);

// Tests stand in for CreateProcessW, to make it fail as Windows does for a program that
// needs elevation (Wine starts such programs at any level), and for SHELL32's
// ShellExecuteExW, to see what it is asked. A null function is the system's own.
using CreateProcessFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                            LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using ShellExecuteExFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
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
