// The launcher's one job: unpack every file stored in its own executable into the work
// directory and start the stored program.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_

#include <windows.h>
// After windows.h, whose types it uses: only SHELLEXECUTEINFOA is taken from it.
#include <shellapi.h>

#include "bootstrap/payload_format.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"

// What CreateProcessA fails with for a program that needs elevation; mingw-w64's
// winerror.h does not define it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

// Reads the payload behind the launcher's own image and extracts its rows in directory
// order into the work directory, each file scheduled for deletion at the next restart
// once written. Then starts the last extracted file whose name ends in ".exe" with the
// command line "\"<program>\" --path=\"<launcher>\"", in the launcher's own current
// directory, and does not wait for it.
//
// True when the sequence ran to its end: also for a payload without rows, without a
// program, or whose program could not be started. False on the first failure: the own
// file cannot be opened, the payload is missing or malformed, a row cannot be inflated,
// there is no work directory this run created, or a file cannot be created or written
// in full. Files extracted before a failure stay, scheduled; a file that could not be
// written in full is closed and deleted (scheduled for deletion at the restart when it
// cannot be deleted); nothing is started.
bool LaunchSequence();

// One step of the sequence: inflates the row `entry` of the launcher's own file `own`
// and writes it as a file of the work directory, scheduled for deletion at the next
// restart. A row whose name ends in ".exe" becomes `programPath`, replacing any earlier
// one. True when the file was written in full. False when the row cannot be inflated,
// there is no work directory, or the file cannot be created or written in full: a file
// that could not be written in full is closed and deleted again, since it is not
// scheduled and would stay for good, keeping the work directory too; when it cannot be
// deleted now, it is scheduled for deletion at the restart instead.
bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath);

// The sequence's last step: starts `programPath` with the command line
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

// Tests stand in for DeleteFileA, to make the deletion of a partly written file fail as
// it does when another program holds the file. A null function is the system's own.
using DeleteFileFunction = BOOL(WINAPI*)(LPCSTR);
class ScopedDeleteFileForTesting {
 public:
  explicit ScopedDeleteFileForTesting(DeleteFileFunction deleteFile);
  ~ScopedDeleteFileForTesting();

  ScopedDeleteFileForTesting(const ScopedDeleteFileForTesting&) = delete;
  ScopedDeleteFileForTesting& operator=(const ScopedDeleteFileForTesting&) = delete;

 private:
  DeleteFileFunction previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
