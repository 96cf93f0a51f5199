// The work directory: the one place where the payload's files are written and from
// which the program is started. One per process, in static storage, made on first use.
#ifndef STAGELIFT_BOOTSTRAP_WORK_DIRECTORY_H_
#define STAGELIFT_BOOTSTRAP_WORK_DIRECTORY_H_

#include <stddef.h>
#include <stdint.h>

#include "fs/narrow_string.h"

// How many names the construction tries: the tick count's, then the next ones.
constexpr uint32_t WorkDirectoryAttempts = 16;

class WorkDirectory {
 public:
  // Names the directory "<temp folder><name><tick>\\" (see SetWorkDirectoryName) and
  // creates it, readable and writable only by the running user, SYSTEM and the
  // Administrators group. When the name cannot be created (something is there: a
  // leftover is never removed, as the restart requests of the run that left it may name
  // paths in it), the next tick values are tried, up to WorkDirectoryAttempts names in
  // all. With file names set (SetWorkDirectoryFileNames), the deletions of those files
  // and of the directory at the next restart are recorded at once, in one request
  // (PlanDeletionsAtRestart). Reports nothing: when no directory could be made, or the
  // temporary folder's path is too long for the name, `path` stays empty.
  WorkDirectory();

  // The exit step: ScheduleRemoval, then empties `path`.
  ~WorkDirectory();

  // Schedules the directory for deletion at the next restart. When that request, or any
  // earlier one of this process, could not be recorded, the directory is also recorded
  // for removal at the user's next logon (RemoveAtNextLogon). Once: later calls, and the
  // exit step, do nothing more. Nothing happens without a directory.
  void ScheduleRemoval();

  // The removal at once, for a launcher that waited for its program: schedules the
  // directory (ScheduleRemoval) unless done, then empties it, withdraws this run's restart
  // requests for what is gone and removes it (RemoveScheduledDirectory, which takes a link
  // as a link). When it is gone, a value recorded for it at the next logon is deleted
  // again (ForgetLogonRemoval). What is still in use stays, and stays scheduled with the
  // directory. Empties `path` either way; the exit step then does nothing. True when the
  // directory is gone; false when something of it stays.
  bool RemoveNow();

  // Removes the directory now when nothing is in it and nothing has been scheduled for
  // it, for a run that extracted no file after all: afterwards `path` is empty and the
  // exit step does nothing. False, with nothing changed, otherwise.
  bool RemoveIfEmpty();

  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  // The directory's full path, ending in a backslash; empty when there is no directory
  // that this run created.
  NarrowString path;

 private:
  bool scheduled_ = false;
  bool recordedAtLogon_ = false;  // RemoveAtNextLogon recorded a value for it
};

// The process's one work directory, made by the first call, which also registers its
// exit step with the runtime's at-exit list.
//
// It outlives the launch sequence and lives until the runtime's exit processing, instead
// of belonging to a scope, because its own deletion at the restart must be requested
// after those of every file extracted into it, so that at the restart the files go
// before their directory, and exactly once, whichever way the sequence ended: after its
// last file, after a failure half-way, after the failure message was dismissed. The
// at-exit list runs it on every orderly way out of WinMain, and a run that never asked
// for the directory (a second launcher, a payload that fails before its first file, one
// without files) registers and schedules nothing.
WorkDirectory& GetWorkDirectory();

// Whether GetWorkDirectory has been called, so that a caller can act on the directory
// without making one.
bool HasWorkDirectory();

// Names the work directory "<temp folder><name><tick>\\" in place of the launcher's own
// "Quenvarl Installer Bootstrap - ": the vendor's name, in the ANSI code page. It counts
// only when set before the first GetWorkDirectory; `name` must stay valid until then.
// Null restores the launcher's own.
void SetWorkDirectoryName(const char* name);

// The names of the files that the launch sequence is about to extract, so that the work
// directory, once made, records all of their deletions at the restart in one request
// instead of one request a file. Counts only when set before the first GetWorkDirectory;
// `names` must stay valid until then. Null sets none.
void SetWorkDirectoryFileNames(const char* const* names, size_t count);

// Tests pin the tick count the name is made from.
using TickCountFunction = uint32_t (*)();
class ScopedTickCountForTesting {
 public:
  explicit ScopedTickCountForTesting(TickCountFunction tickCount);
  ~ScopedTickCountForTesting();

  ScopedTickCountForTesting(const ScopedTickCountForTesting&) = delete;
  ScopedTickCountForTesting& operator=(const ScopedTickCountForTesting&) = delete;

 private:
  TickCountFunction previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_WORK_DIRECTORY_H_
