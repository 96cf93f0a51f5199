// The record of this process's restart requests, shared by DeleteAtRestart and the plan
// and withdrawal of restart_requests.h. Internal to the clean-up.
#ifndef STAGELIFT_CLEANUP_RESTART_RECORD_H_
#define STAGELIFT_CLEANUP_RESTART_RECORD_H_

// Where a request went.
enum class RequestPlace { None, List, Ini };

// Whether the plan holds `path`: true when the plan recorded it, and DeleteAtRestart
// records nothing more for it, unless `scheduleAgain` is set: the plan's directory, after
// a request that came after the plan and so stands after the directory's in the list.
bool FindPlannedDeletion(const char* path, bool& scheduleAgain);

// Keeps the request recorded for `path` (as the caller named it) under the path
// `recorded` (its short form, or the path itself) in `place`. A request that cannot be
// kept (memory is short) stays recorded, but is never withdrawn: the directory that
// holds it then stays for the restart.
void KeepDeletionRequest(const char* path, const char* recorded, RequestPlace place);

// The request itself: MoveAtRestart's two ways, saying which one took it.
RequestPlace RecordMoveAtRestart(const char* source, const char* target);

#endif  // STAGELIFT_CLEANUP_RESTART_RECORD_H_
