// Deletion at the next restart. A launcher that does not wait for its program removes
// nothing it extracts while it runs; it hands every file, and its work directory, to the
// platform to be deleted when the machine next starts. A request goes to the platform's delayed-move
// list first and, when that refuses it, into the [Rename] section of WININIT.INI in
// the Windows directory.
//
// The process keeps a record of its requests (restart_requests.h), so that a launcher
// that waited can withdraw them again; a work directory's files are usually recorded in
// advance, all at once, and their own calls here then record nothing more. Requests are
// made from one thread: the record, like the delayed move's own read and rewrite of the
// list, takes no lock, and the restart carries the requests out in the order made.
//
// Both ways need administrator rights: a launcher run by a standard user below the
// default requireAdministrator level has every request refused. The process remembers
// that, so that the work directory's exit step can hand the whole directory to the user's
// next logon instead (logon_removal.h).
#ifndef STAGELIFT_CLEANUP_DELETE_AT_RESTART_H_
#define STAGELIFT_CLEANUP_DELETE_AT_RESTART_H_

// Schedules the file or directory `path` (a full path; a directory's ends in a
// backslash) for deletion at the next restart, under its short (8.3) form. A path that
// PlanDeletionsAtRestart recorded already is not recorded again (true at once), but for
// the plan's directory after a request that came after the plan, which is recorded
// again so that the restart still removes the directory last. When the
// short form cannot be had (the path does not exist, or its short form would not fit
// in 260 characters) the path is scheduled as it stands if it has at most 259
// characters; a longer one is not scheduled. True when the request was recorded;
// false leaves nothing recorded.
bool DeleteAtRestart(const char* path);

// True once a DeleteAtRestart call of this process has returned false: something that
// the next restart will not delete.
bool AnyDeletionAtRestartRefused();

// Schedules `source` to be renamed to `target` at the next restart, or deleted when
// `target` is null: through the delayed move, and on any failure of it through
// AddRenameRequestToIni. True when either recorded the request.
bool MoveAtRestart(const char* source, const char* target);

// The fallback of MoveAtRestart on its own, so that tests can take it on purpose:
// writes the line "target=source\r\n" ("NUL" for a null target) directly under the
// first "[Rename]\r\n" of the Windows directory's WinInit.Ini, or appends the header
// and the line when it has none; an absent file is created. The file is held without
// sharing while it is edited. False when the line would exceed its 1024-byte buffer,
// the Windows directory cannot be had or is too long for the file's 260-byte path,
// the file cannot be opened (another holds it, for instance), it is 4 GiB or larger or
// the edit would take it there, or it cannot be mapped. A false result leaves the
// file's bytes as they were (a file the open created stays behind, empty).
bool AddRenameRequestToIni(const char* source, const char* target);

#endif  // STAGELIFT_CLEANUP_DELETE_AT_RESTART_H_
