// This process's own restart requests, kept so that a launcher that waited for its
// program can withdraw them again, and recorded in one rewrite of the delayed-move list
// for a whole directory of files.
//
// The rule that both keep: a request names only a path that nobody else can create,
// the protected work directory or a path inside it. So a directory's requests are
// recorded only once it exists, and withdrawn before it is removed; a launcher killed
// at any step leaves requests that name only its directory, which still exists and is
// still protected, and the restart removes it.
//
// The delayed move reads and rewrites the whole list for every request, so a run of many
// files pays for every entry that earlier runs left waiting for the restart. The plan
// records all of a directory's deletions with one read and one rewrite instead, and
// the withdrawal takes them out with one more.
#ifndef STAGELIFT_CLEANUP_RESTART_REQUESTS_H_
#define STAGELIFT_CLEANUP_RESTART_REQUESTS_H_

#include <stddef.h>

// Records the deletion at the next restart of the `count` files `names` (plain file
// names) in `directory` (a full path ending in a backslash, which exists and which this
// run created), in that order, and then of the directory, with one read and one rewrite
// of the delayed-move list. The files need not exist yet: each is named by the
// directory's short form and its name. Later DeleteAtRestart calls for these paths, the
// directory's own among them, record nothing more; a path that was not planned is
// scheduled by itself and the directory is scheduled again after it, so that the restart
// still empties the directory before removing it.
//
// True when every request was recorded. False records nothing, and every file is then
// scheduled by its own DeleteAtRestart call, as without a plan: when the list cannot be
// read or written (below administrator rights), it is a list this process does not
// understand (see pending_list.h), a path would exceed 259 characters, ADVAPI32's calls
// cannot be had or memory is short. One plan per process: a second call returns false.
bool PlanDeletionsAtRestart(const char* directory, const char* const* names, size_t count);

// The removal at once of a directory that this process scheduled (PlanDeletionsAtRestart,
// DeleteAtRestart), for a launcher whose program has ended, in the order that keeps the
// rule above: empties `directory` (a full path ending in a backslash), taking links as
// links; withdraws this process's requests for what is gone, compared by their exact
// strings, with one read and one rewrite of the delayed-move list and, when a request
// went there, of WinInit.Ini; and only then removes the emptied directory, once a
// further read of the list shows no request naming a path in it.
//
// True when the directory is gone. False when something of it stays: a file still in
// use keeps its request and the directory its own, after it; a directory that the list
// still names (a concurrent writer put a withdrawn request back, or the withdrawal could
// not be written) stays, scheduled again, for the restart to remove.
bool RemoveScheduledDirectory(const char* directory);

// For a run whose extraction stopped at a fault and which leaves its directory for the
// restart: withdraws this process's requests for the files of `directory` (a full path
// ending in a backslash) that do not exist, the plan's for rows never written, with one
// read and one rewrite of the delayed-move list, so that the list names what the run
// left and the directory, as one request a file would. The directory's own request and
// those of the files that exist stay. True when they are withdrawn (also when there are
// none); false leaves them, or some of them, in place, naming paths in the directory.
bool WithdrawUnwrittenDeletions(const char* directory);

// Tests stand in for the rewrite of the delayed-move list, to make it fail as it does
// for a standard user. A null function is the system's own.
using SetPendingListFunction = bool (*)(const char16_t* list, size_t length);
class ScopedSetPendingListForTesting {
 public:
  explicit ScopedSetPendingListForTesting(SetPendingListFunction setList);
  ~ScopedSetPendingListForTesting();

  ScopedSetPendingListForTesting(const ScopedSetPendingListForTesting&) = delete;
  ScopedSetPendingListForTesting& operator=(const ScopedSetPendingListForTesting&) = delete;

 private:
  SetPendingListFunction previous_;
};

#endif  // STAGELIFT_CLEANUP_RESTART_REQUESTS_H_
