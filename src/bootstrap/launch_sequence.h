// The launcher's one job: unpack every file stored in its own executable into the work
// directory and start the stored program.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_

#include <stddef.h>
#include <stdint.h>

#include "bootstrap/launch_failure.h"
#include "bootstrap/progress_window.h"

// The vendor's options for deployment tools (VendorOptionPassArguments, VendorOptionWait)
// and the program it names (`programNameLength` bytes at `programName`; none: the last
// ".exe"), as the vendor texts resource gives them; the progress window
// (VendorOptionProgress), with its texts and whether it may be shown at all in this run.
struct LaunchOptions {
  bool passArguments = false;
  bool wait = false;
  const char* programName = nullptr;
  size_t programNameLength = 0;
  bool progress = false;
  ProgressWindowTexts progressTexts;
  bool progressMayShow = true;
};

// Reads the payload behind the launcher's own image and extracts its rows in directory
// order into the work directory, each file scheduled for deletion at the next restart
// once written. Then starts the program ChooseProgramRow picks (format/program_choice.h):
// an ".exe" with the command line "\"<program>\" --path=\"<launcher>\"", an ".msi" through
// the system folder's msiexec.exe with ComposeMsiCommandLine's, in the launcher's own
// current directory; with `passArguments`, one space and the launcher's own arguments
// follow, as they stand in its command line (FindArgumentTail). Without `wait` it does not
// wait for the program. With `wait` it schedules the work directory, waits for the
// program's whole process tree to end (ProcessTree: every process the program starts, and
// those they start), sets `exitCode` to the program's own exit code and removes the work
// directory at once, withdrawing its restart requests (WorkDirectory::RemoveNow); it
// removes it also when the program could not be started and after a failure in
// extraction. Before the extraction, the rows' names are handed to the work directory,
// which records all their deletions at the restart in one request
// (SetWorkDirectoryFileNames).
//
// LaunchFailure::None when the sequence ran to its end: also for a payload without rows
// or without a program (`exitCode` is then 0) when it does not wait. With `wait`, such a
// payload is ProgramNotStarted at once, before anything is extracted: a deployment tool
// would read a 0 as a successful install. Otherwise the first failure: the own file
// cannot be opened, the payload is missing or malformed or a row does not inflate
// (DamagedPayload); there is no work directory this run created, or a file cannot be
// created or written in full (DiskFull for a full disk, else CannotWriteFiles); the
// program could not be started (the failures of StartProgram) or waited for
// (ProgramNotStarted). Files extracted before a failure stay, scheduled; a file that could
// not be written in full is closed and deleted (scheduled for deletion at the restart
// when it cannot be deleted); after a failure in extraction nothing is started. With
// `wait`, what is extracted is removed at once after any failure too.
//
// With `progress`, the extraction runs on a thread of its own while this thread watches it
// (WatchExtraction), the window shown for a long one; the window is gone before the
// program is started. When the user cancels, nothing is started, what was extracted is
// removed at once, with or without `wait` (WorkDirectory::RemoveNow), and the result is
// Cancelled. When no thread can be made, the extraction runs here, without the window.
LaunchFailure LaunchSequence(const LaunchOptions& options, uint32_t& exitCode);

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_SEQUENCE_H_
