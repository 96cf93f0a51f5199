// Removal at the user's next logon: the per-user counterpart of the deletion at restart,
// for a run whose requests the restart would not carry out. The work directory is named
// in one value under the current user's RunOnce key, whose command removes it with
// everything in it; the system deletes the value as it runs the command at the next
// logon, so it runs once and leaves nothing behind.
#ifndef STAGELIFT_CLEANUP_LOGON_REMOVAL_H_
#define STAGELIFT_CLEANUP_LOGON_REMOVAL_H_

// The key, under HKEY_CURRENT_USER.
constexpr wchar_t LogonRemovalKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Records the directory `path` (a full narrow path, ending in a backslash) for removal at
// the user's next logon: a value named after the directory (GetLogonValueName) whose
// command is BuildLogonRemovalCommand's, with the interpreter from the system directory.
// The path is widened from the process's ANSI code page (UTF-8 when the manifest sets
// it), so its letters reach the value as they are. ADVAPI32 is loaded for this call only.
//
// True when the value was written. False, with nothing recorded, when the path is not
// valid text in that code page, the command refuses it or would not fit, the system
// directory cannot be had, ADVAPI32 or its functions cannot be had, or the key cannot be
// opened or the value written.
bool RemoveAtNextLogon(const char* path);

// Deletes the value that RemoveAtNextLogon records for `path`, for a directory that is
// gone already, so that the next logon runs no command for nothing. ADVAPI32 is loaded
// for this call only. True when the value is gone (also when there was none). False when
// the path is not valid text in the ANSI code page, has no value name, ADVAPI32 or its
// functions cannot be had, or the key cannot be opened or the value deleted; the value, if
// any, then stays, and its command finds nothing to remove.
bool ForgetLogonRemoval(const char* path);

#endif  // STAGELIFT_CLEANUP_LOGON_REMOVAL_H_
